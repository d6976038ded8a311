// The line-end translation looks at eight bytes at a time; these bodies put
// line feeds, and the byte values nearest to one, at every place in and
// across those words, and compare with a byte-by-byte model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace msgextract {
namespace {

std::string modelText(const std::string& body) {
  std::string text;
  for (char c : body) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  return text;
}

void expectTranslated(const std::string& body) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
  std::string expected = modelText(body);
  EXPECT_EQ(expected.size(), translatedLength(bytes, body.size()));
  // Room for the worst case, filled with a marker that must not survive.
  std::string out(2 * body.size() + 1, '#');
  size_t written = translateLineEnds(
      bytes, body.size(), reinterpret_cast<unsigned char*>(&out[0]));
  EXPECT_EQ(expected.size(), written);
  EXPECT_EQ(expected, out.substr(0, written));
}

TEST(LineEndTest, SingleLineFeedAtEveryPlace) {
  for (size_t length = 1; length <= 25; ++length) {
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(std::to_string(length) + " bytes, LF at " + std::to_string(at));
      std::string body(length, 'x');
      body[at] = '\n';
      expectTranslated(body);
    }
  }
}

TEST(LineEndTest, BytesNearALineFeed) {
  // 0x0B and 0x09 differ from 0x0A in one bit, 0x8A in the high bit; 0x01
  // right above a line feed is what a looser word test would also flag.
  const std::string cases[] = {
      std::string("\n\x01\x01\x01\x01\x01\x01\x01\n\x01", 10),
      std::string("\x0B\x09\x8A\x0A\x0B\x09\x8A\x0A\x8A", 9),
      std::string("\r\n\r\n\r\n\r\n\r\n", 10),
      std::string("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", 17),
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

}  // namespace
}  // namespace msgextract
