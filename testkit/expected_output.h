// What the command must write, worked out plainly from the bodies and the
// slot count, apart from the command's own code, so that a fault there
// cannot hide itself in the tests, the fuzzer or the cross-check.
#ifndef MSGEXTRACT_TESTKIT_EXPECTED_OUTPUT_H
#define MSGEXTRACT_TESTKIT_EXPECTED_OUTPUT_H

#include <string>

namespace msgextract {

// An output file: each line feed preceded by a carriage return, every other
// byte as it stands.
inline std::string textOf(const std::string& body) {
  std::string text;
  for (char c : body) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  return text;
}

// An .eml file: each line feed not already after a carriage return gets
// one, every other byte as it stands.
inline std::string emlOf(const std::string& body) {
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r'))
      text += '\r';
    text += body[i];
  }
  return text;
}

// A message in an mbox after its separator line: line by line, a CR LF
// as LF, a line of '>'s and "From " with one '>' more, the last line ended,
// and a blank line.
inline std::string mboxMessageOf(const std::string& body) {
  std::string text;
  size_t start = 0;
  while (start < body.size()) {
    size_t lineFeed = body.find('\n', start);
    bool ended = lineFeed != std::string::npos;
    std::string line = body.substr(start, ended ? lineFeed - start : std::string::npos);
    if (ended && !line.empty() && line.back() == '\r')
      line.pop_back();
    size_t quotes = line.find_first_not_of('>');
    if (quotes != std::string::npos && line.compare(quotes, 5, "From ") == 0)
      text += '>';
    text += line + "\n";
    start = ended ? lineFeed + 1 : body.size();
  }
  return text + "\n";
}

// Standard output over slotCount slots.
inline std::string stepsFor(long long slotCount) {
  std::string steps;
  for (long long k = 0; k < slotCount; ++k)
    steps += std::to_string(k * 100 / slotCount) + "%\r";
  return steps;
}

}  // namespace msgextract

#endif
