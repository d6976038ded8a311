/*
 * Converts between UTF-16 units and UTF-8 bytes, one character at a time from left to right. Both
 * directions send their output through put or putUnit, which drop the value when there is no
 * buffer, so a counting call and a writing call take the same path and agree on the length.
 * Neither adds a terminating zero or checks the buffer's room.
 */
#include "platform/wide_text.h"

#include <cstdint>

namespace msgextract {
namespace {

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void put(char* into, size_t at, uint32_t byte) {
  if (into)
    into[at] = static_cast<char>(byte);
}

void putUnit(wchar_t* into, size_t at, uint32_t unit) {
  if (into)
    into[at] = static_cast<wchar_t>(unit);
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence at bytes[0], and its length in
// *length; 0 when none starts there. Surrogates are let through (see the
// header); overlong forms and values past U+10FFFF are not.
uint32_t decodeSequence(const unsigned char* bytes, size_t count, size_t* length) {
  unsigned char lead = bytes[0];
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4)
    return 0;  // a continuation byte, an overlong lead, or past U+10FFFF
  // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for a need of 2, 3 or 4.
  uint32_t point = lead & (0x7F >> need);
  // Indexed by need: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
  const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (count < need)
    return 0;
  for (size_t k = 1; k < need; ++k) {
    if (!isContinuation(bytes[k]))
      return 0;
    point = point << 6 | (bytes[k] & 0x3F);
  }
  if (point < lowest[need] || point > 0x10FFFF)
    return 0;
  *length = need;
  return point;
}

}  // namespace

size_t utf8FromWide(const wchar_t* units, size_t count, char* into) {
  size_t out = 0;
  for (size_t k = 0; k < count; ++k) {
    uint32_t unit = static_cast<uint32_t>(units[k]) & 0xFFFF;
    if (unit < 0x80) {
      put(into, out++, unit);
    } else if (unit < 0x800) {
      put(into, out++, 0xC0 | unit >> 6);
      put(into, out++, 0x80 | (unit & 0x3F));
    } else if (isHighSurrogate(unit) && k + 1 < count &&
               isLowSurrogate(static_cast<uint32_t>(units[k + 1]) & 0xFFFF)) {
      uint32_t low = static_cast<uint32_t>(units[++k]) & 0xFFFF;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      uint32_t point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      put(into, out++, 0xF0 | point >> 18);
      put(into, out++, 0x80 | (point >> 12 & 0x3F));
      put(into, out++, 0x80 | (point >> 6 & 0x3F));
      put(into, out++, 0x80 | (point & 0x3F));
    } else {
      // A surrogate without its partner lands here too: D800 becomes ED A0 80.
      put(into, out++, 0xE0 | unit >> 12);
      put(into, out++, 0x80 | (unit >> 6 & 0x3F));
      put(into, out++, 0x80 | (unit & 0x3F));
    }
  }
  return out;
}

size_t wideFromUtf8(const char* bytes, size_t count, wchar_t* into) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t out = 0;
  size_t k = 0;
  while (k < count) {
    if (in[k] < 0x80) {
      putUnit(into, out++, in[k++]);
      continue;
    }
    size_t length = 0;
    uint32_t point = decodeSequence(in + k, count - k, &length);
    if (length == 0) {
      // Only one byte is given up, so the next can still start a character: E2 41 becomes U+FFFD,
      // then 0x41.
      putUnit(into, out++, 0xFFFD);
      ++k;
    } else if (point >= 0x10000) {
      // For 0x1F600 the difference is 0xF600: its top ten bits, 0x3D, give D83D and its low ten,
      // 0x200, give DE00.
      putUnit(into, out++, 0xD800 + ((point - 0x10000) >> 10));
      putUnit(into, out++, 0xDC00 + ((point - 0x10000) & 0x3FF));
      k += length;
    } else {
      putUnit(into, out++, point);
      k += length;
    }
  }
  return out;
}

}  // namespace msgextract
