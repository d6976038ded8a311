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

// Standard output over slotCount slots.
inline std::string stepsFor(long long slotCount) {
  std::string steps;
  for (long long k = 0; k < slotCount; ++k)
    steps += std::to_string(k * 100 / slotCount) + "%\r";
  return steps;
}

}  // namespace msgextract

#endif
