#include "platform/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace msgextract {
namespace {

const uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0Aull;
const uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// The high bit of each byte of word that is 0x0A, and no other bit: exact,
// unlike the shorter test that may also flag a byte above a match.
uint64_t lineFeedBits(uint64_t word) {
  uint64_t x = word ^ kLineFeeds;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

uint64_t loadWord(const unsigned char* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

// Bodies are mostly text with a line feed every few dozen bytes: both
// functions look at eight bytes at a time, and only a word that holds a
// line feed is taken byte by byte.
size_t translatedLength(const unsigned char* body, size_t length) {
  size_t lineFeeds = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8)
    lineFeeds += static_cast<size_t>(std::popcount(lineFeedBits(loadWord(body + i))));
  for (; i < length; ++i)
    lineFeeds += body[i] == 0x0A;
  return length + lineFeeds;
}

size_t translateLineEnds(const unsigned char* body, size_t length,
                         unsigned char* out) {
  unsigned char* start = out;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = loadWord(body + i);
    if (lineFeedBits(word) == 0) {
      memcpy(out, &word, sizeof word);
      out += 8;
      continue;
    }
    for (size_t j = i; j < i + 8; ++j) {
      if (body[j] == 0x0A)
        *out++ = 0x0D;
      *out++ = body[j];
    }
  }
  for (; i < length; ++i) {
    if (body[i] == 0x0A)
      *out++ = 0x0D;
    *out++ = body[i];
  }
  return static_cast<size_t>(out - start);
}

}  // namespace msgextract
