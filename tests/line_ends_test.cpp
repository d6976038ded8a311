#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "output/line_ends.h"
#include "output/line_feed.h"
#include "testkit/expected_output.h"

namespace msgextract {
namespace {

// Line feeds, and the byte values nearest to one, at every place and in
// every mix, against the plain byte-by-byte text: through translateLineEnds
// and canonicalLineEnds and through every way of translating that this
// processor has, so that a fault in a way the run does not take here is
// still caught.
void expectTranslated(const std::string& body) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
  std::string expected = textOf(body);
  for (int way = -1; way <= kTextByExpansion; ++way) {
    if (way >= 0 && !canTranslateBy(static_cast<TextWay>(way)))
      continue;
    SCOPED_TRACE(way < 0 ? "the fastest way" : "way " + std::to_string(way));
    // Room for the worst case and a marker behind it that must survive: the
    // translation may use the room past the text, but nothing beyond it.
    std::string out(2 * body.size() + 1, '#');
    unsigned char* into = reinterpret_cast<unsigned char*>(&out[0]);
    size_t length = way < 0 ? translateLineEnds(bytes, body.size(), into)
                            : translateLineEndsBy(static_cast<TextWay>(way), bytes,
                                                  body.size(), into);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(out.substr(0, length), expected);
    EXPECT_EQ(out[2 * body.size()], '#');
  }
  // Canonical line ends, the body whole and cut in two at every place, so
  // that a CR LF falls across the cut and across each way's rounds.
  std::string canonical = emlOf(body);
  for (int way = -1; way <= kTextByExpansion; ++way) {
    if (way >= 0 && !canTranslateBy(static_cast<TextWay>(way)))
      continue;
    for (size_t cut = 0; cut <= body.size(); cut += cut < 40 ? 1 : 7) {
      SCOPED_TRACE("canonical, way " + std::to_string(way) + ", cut at " + std::to_string(cut));
      std::string out(2 * body.size() + 1, '#');
      unsigned char* into = reinterpret_cast<unsigned char*>(&out[0]);
      bool afterReturn = false;
      size_t length = 0;
      for (int half = 0; half < 2; ++half) {
        size_t from = half == 0 ? 0 : cut;
        size_t count = half == 0 ? cut : body.size() - cut;
        length += way < 0 ? canonicalLineEnds(bytes + from, count, afterReturn, into + length)
                          : canonicalLineEndsBy(static_cast<TextWay>(way), bytes + from, count,
                                                afterReturn, into + length);
      }
      ASSERT_EQ(length, canonical.size());
      EXPECT_EQ(out.substr(0, length), canonical);
      EXPECT_EQ(out[2 * body.size()], '#');
      if (testing::Test::HasFailure())
        return;
    }
  }
}

struct TextCase {
  std::string body;
  std::string text;  // as written out by hand
};

class LineEnds : public testing::TestWithParam<TextCase> {};

TEST_P(LineEnds, EachLineFeedGetsACarriageReturnAndNothingElseChanges) {
  const TextCase& c = GetParam();
  ASSERT_EQ(textOf(c.body), c.text);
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
        TextCase{std::string("\x1a\0\r", 3), std::string("\x1a\0\r", 3)},
        TextCase{std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
        // Longer than a round of sixteen, of thirty-two, and than two.
        TextCase{"From: ann@example.org\nSubject: hello\n\nHi Bob,\r\nsee you.\n",
                 "From: ann@example.org\r\nSubject: hello\r\n\r\nHi Bob,\r\r\nsee you.\r\n"},
        TextCase{"0123456789abcdef\n", "0123456789abcdef\r\n"},
        TextCase{"\n0123456789abcdef", "\r\n0123456789abcdef"},
        TextCase{"0123456789abcdefghijklmnopqrstu\n0123456789abcdefghijklmnopqrstu\n",
                 "0123456789abcdefghijklmnopqrstu\r\n0123456789abcdefghijklmnopqrstu\r\n"},
        TextCase{"a line of text much longer than sixteen bytes without a line feed",
                 "a line of text much longer than sixteen bytes without a line feed"},
        TextCase{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
                 "\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n"
                 "\r\r\n\r\r\n\r\r\n\r\r\n\r\r\n"},
        TextCase{std::string("tabs\tand\x1a\0nuls\0\n\x8a\x0b\x09\n end", 24),
                 std::string("tabs\tand\x1a\0nuls\0\r\n\x8a\x0b\x09\r\n end", 26)}));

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

// The run translates by the fastest way this processor has, which the
// output alone cannot show: every way gives the same text. The ways differ
// in what they leave in the room past the text, so the whole room shows
// which one ran.
TEST(LineEndTest, TheRunTakesTheFastestWayThisProcessorHas) {
  int fastest = kTextByRuns;
  for (int way = kTextByRuns; way <= kTextByExpansion; ++way)
    if (canTranslateBy(static_cast<TextWay>(way)))
      fastest = way;
  std::string body = "Subject: a line\n" + std::string(100, 'y') + "\n";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
  std::string run(2 * body.size() + 1, '#'), byFastest = run, byRuns = run;
  translateLineEnds(bytes, body.size(), reinterpret_cast<unsigned char*>(&run[0]));
  translateLineEndsBy(static_cast<TextWay>(fastest), bytes, body.size(),
                      reinterpret_cast<unsigned char*>(&byFastest[0]));
  translateLineEndsBy(kTextByRuns, bytes, body.size(),
                      reinterpret_cast<unsigned char*>(&byRuns[0]));
  EXPECT_EQ(run, byFastest) << "the run did not take way " << fastest;
  if (fastest != kTextByRuns) {
    EXPECT_NE(byFastest, byRuns) << "this body does not tell way " << fastest << " from the runs";
  }
}

// The line feed found eight bytes a round, where the page looks for it:
// the byte values nearest to a line feed's (and a zero, which the test of a
// word looks for after the xor) on every side of it, at every place of a
// word and at every start within one, and none at all.
TEST(LineEndTest, TheLineFeedFoundByWordsIsTheFirstOne) {
  const unsigned char kNear[] = {0x0B, 0x09, 0x8A, 0x00, 0xFF, 0x0A ^ 0x80, 0x1A, 0x2A};
  for (unsigned char near : kNear) {
    for (size_t start = 0; start < 8; ++start) {
      for (size_t length = 0; length <= 40; ++length) {
        for (size_t feed = 0; feed <= length; ++feed) {
          // Two line feeds where there is room, so that the second must not be
          // taken for the first.
          std::string bytes(start + length + 8, static_cast<char>(near));
          if (feed < length)
            bytes[start + feed] = 0x0A;
          if (feed + 3 < length)
            bytes[start + feed + 3] = 0x0A;
          bytes[start + length] = 0x0A;  // past the end: must not be found
          const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
          const unsigned char* found = findLineFeedByWords(at, at + length);
          const void* expected = memchr(at, 0x0A, length);
          ASSERT_EQ(static_cast<const void*>(found), expected)
              << "near byte " << int(near) << ", start " << start << ", length " << length
              << ", line feed at " << feed;
        }
      }
    }
  }
}

}  // namespace
}  // namespace msgextract
