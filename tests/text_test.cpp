// The line-end translation, by each of its ways (the shuffled one where the
// processor has it, and the runs between line feeds that every processor
// can do) and by the way the command takes, against a plain reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace msgextract {
namespace {

using namespace std::string_literals;

// The text of a body, one byte at a time.
std::string plainText(const std::string& body) {
  std::string text;
  for (char c : body) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  return text;
}

const char* nameOf(TextPath path) {
  return path == kTextShuffled ? "shuffled" : "by runs";
}

// Translates body by one way into room for the worst case, every byte a
// line feed, and a marker behind it that must survive: the translation may
// use the room past the text, but nothing beyond it.
void expectTranslatedBy(TextPath path, bool dispatched, const std::string& body) {
  SCOPED_TRACE(dispatched ? "as the command translates" : nameOf(path));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
  std::string out(2 * body.size() + 1, '#');
  unsigned char* room = reinterpret_cast<unsigned char*>(&out[0]);
  size_t length = dispatched ? translateLineEnds(bytes, body.size(), room)
                             : translateLineEndsBy(path, bytes, body.size(), room);
  std::string expected = plainText(body);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(out.substr(0, length), expected);
  EXPECT_EQ(out[2 * body.size()], '#');
}

void expectTranslated(const std::string& body) {
  expectTranslatedBy(kTextShuffled, false, body);
  expectTranslatedBy(kTextByRuns, false, body);
  expectTranslatedBy(textPathInUse(), true, body);
}

struct TextCase {
  std::string body;
  std::string text;  // as written out by hand
};

class LineEnds : public testing::TestWithParam<TextCase> {};

TEST_P(LineEnds, EachLineFeedGetsACarriageReturnAndNothingElseChanges) {
  const TextCase& c = GetParam();
  ASSERT_EQ(plainText(c.body), c.text);
  expectTranslated(c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LineEnds,
    testing::Values(
        TextCase{"", ""},
        TextCase{"ab\ncd", "ab\r\ncd"},
        TextCase{"line\r\n", "line\r\r\n"},
        TextCase{"\n\n", "\r\n\r\n"},
        TextCase{"\n", "\r\n"},
        TextCase{"no line end", "no line end"},
        TextCase{"\x1a\0\r"s, "\x1a\0\r"s},
        TextCase{"a\0\nb"s, "a\0\r\nb"s},
        // Longer than a round of sixteen, and than two.
        TextCase{"From: ann@example.org\nSubject: hello\n\nHi Bob,\r\nsee you.\n",
                 "From: ann@example.org\r\nSubject: hello\r\n\r\nHi Bob,\r\r\nsee you.\r\n"},
        TextCase{"0123456789abcdef\n", "0123456789abcdef\r\n"},
        TextCase{"\n0123456789abcdef", "\r\n0123456789abcdef"},
        TextCase{"0123456789abcde\n0123456789abcde\n",
                 "0123456789abcde\r\n0123456789abcde\r\n"},
        TextCase{"a line of text much longer than sixteen bytes without a line feed",
                 "a line of text much longer than sixteen bytes without a line feed"},
        TextCase{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
                 "\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n"},
        TextCase{"tabs\tand\x1a\0nuls\0\n\x8a\x0b\x09\n end"s,
                 "tabs\tand\x1a\0nuls\0\r\n\x8a\x0b\x09\r\n end"s}));

TEST(LineEndTest, SingleLineFeedAtEveryPlace) {
  // Past 32 bytes: two whole rounds of sixteen and a tail.
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(std::to_string(length) + " bytes, LF at " + std::to_string(at));
      std::string body(length, 'x');
      body[at] = '\n';
      expectTranslated(body);
    }
  }
}

// Every placing of line feeds among sixteen bytes, each followed by a
// seventeenth byte: each half of a round, with every other half beside it.
TEST(LineEndTest, EveryPatternOfSixteenBytes) {
  for (uint32_t pattern = 0; pattern < 0x10000; ++pattern) {
    std::string body(17, 'a');
    for (int byte = 0; byte < 16; ++byte)
      if (pattern & (1u << byte))
        body[byte] = '\n';
    body[16] = static_cast<char>(pattern & 1 ? '\n' : '\r');
    SCOPED_TRACE(pattern);
    expectTranslated(body);
    if (HasFailure())
      return;
  }
}

TEST(LineEndTest, BytesNearALineFeed) {
  // 0x0B and 0x09 differ from 0x0A in one bit, 0x8A in the high bit.
  const std::string cases[] = {
      std::string("\n\x01\x01\x01\x01\x01\x01\x01\n\x01", 10),
      std::string("\x0B\x09\x8A\x0A\x0B\x09\x8A\x0A\x8A", 9),
      std::string("\r\n\r\n\r\n\r\n\r\n", 10),
      std::string("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", 17),
      std::string(48, '\n'),  // the text twice the body, in whole rounds
      std::string("\0\x1A\0\x1A\0\x1A\0\n\0", 9),
      std::string(),
  };
  for (const std::string& body : cases)
    expectTranslated(body);
}

TEST(LineEndTest, RandomBodies) {
  uint32_t state = 0x2545F491u;
  for (int round = 0; round < 300; ++round) {
    std::string body(static_cast<size_t>(round), '\0');
    for (char& c : body) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Mostly line feeds and their neighbours, so words mix them.
      static const char pool[] = {'\n', '\r', '\x0B', '\x09', '\x01', '\x8A', 'a', '\0'};
      c = pool[state % 8];
    }
    expectTranslated(body);
  }
}

// The command translates by the fastest way the processor has: a build or
// a choice that fell back to the runs everywhere would go unseen by the
// output alone.
TEST(LineEndTest, TheCommandTakesTheShuffledWayWhereTheProcessorHasIt) {
  TextPath fastest = kTextByRuns;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3"))
    fastest = kTextShuffled;
#endif
  EXPECT_EQ(nameOf(textPathInUse()), std::string(nameOf(fastest)));
}

}  // namespace
}  // namespace msgextract
