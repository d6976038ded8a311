/*
 * Checks UTF-8, converts folder names between UTF-8 and modified UTF-7, and builds the name to
 * send to a server. Both converters write through an Output that remembers running out of room, so
 * they ask about it once, in finish, while malformed input leaves at once through fail; either way
 * the length given back is 0. serverFolderName checks the typed name first, then encodes or copies
 * it, and swaps in the server's delimiter last.
 */
#include "imap/folder_name.h"

#include <cstdint>
#include <cstring>

namespace msgextract {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int valueOf(unsigned char c) {
  // strchr also finds the terminating NUL, so without the test a zero byte would come back as 64.
  const char* found = c ? strchr(kAlphabet, c) : nullptr;
  return found ? static_cast<int>(found - kAlphabet) : -1;
}

// The code point that starts at text[*at], stepping *at past it; -1 when
// the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
int32_t nextCodePoint(const unsigned char* text, size_t length, size_t* at) {
  unsigned char lead = text[*at];
  // The number of bytes that follow the lead. 0x80 to 0xC1 and 0xF5 up can start nothing
  // well-formed, which leaves -1.
  int count = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
            : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
  // The lead and the bytes it wants must both fit: with 2 bytes left, a lead that wants 2 more
  // fails here, before anything past the end is read.
  if (count < 0 || length - *at <= static_cast<size_t>(count))
    return -1;
  // The mask keeps the lead's own bits: 0x1F, 0x0F or 0x07 for one, two or three following bytes.
  int32_t value = count == 0 ? lead : lead & (0x3F >> count);
  for (int k = 1; k <= count; ++k) {
    unsigned char next = text[*at + k];
    if ((next & 0xC0) != 0x80)
      return -1;
    value = value << 6 | (next & 0x3F);
  }
  // The least value each length may carry: E0 80 80 decodes to 0, below 0x800, and is refused as
  // overlong.
  static const int32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (value < kLeast[count] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
    return -1;
  *at += static_cast<size_t>(count) + 1;
  return value;
}

struct Output {
  char* into;
  size_t room;
  size_t length;
  bool full;
};

void put(Output& out, char c) {
  // One place is kept for the NUL.
  if (out.length + 1 >= out.room) {
    // Once set this stays set, and as the length no longer grows, later characters are dropped
    // too.
    out.full = true;
    return;
  }
  out.into[out.length++] = c;
}

bool finish(Output& out, size_t* written) {
  if (out.room > 0)
    out.into[out.full ? 0 : out.length] = 0;
  *written = out.full ? 0 : out.length;
  return !out.full;
}

bool fail(Output& out, size_t* written) {
  if (out.room > 0)
    out.into[0] = 0;
  *written = 0;
  return false;
}

void putUtf8(Output& out, uint32_t value) {
  if (value < 0x80) {
    put(out, static_cast<char>(value));
  } else if (value < 0x800) {
    put(out, static_cast<char>(0xC0 | value >> 6));
    put(out, static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    put(out, static_cast<char>(0xE0 | value >> 12));
    put(out, static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    put(out, static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    put(out, static_cast<char>(0xF0 | value >> 18));
    put(out, static_cast<char>(0x80 | (value >> 12 & 0x3F)));
    put(out, static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    put(out, static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

bool isValidUtf8(const unsigned char* text, size_t length) {
  size_t at = 0;
  while (at < length)
    if (nextCodePoint(text, length, &at) < 0)
      return false;
  return true;
}

bool utf8ToModifiedUtf7(const unsigned char* utf8, size_t length, char* into, size_t room,
                        size_t* written) {
  Output out{into, room, 0, false};
  size_t at = 0;
  while (at < length) {
    if (utf8[at] >= 0x20 && utf8[at] <= 0x7E) {
      put(out, static_cast<char>(utf8[at]));
      if (utf8[at++] == '&')
        put(out, '-');
      continue;
    }
    // A run of everything else, as UTF-16 in base64.
    put(out, '&');
    uint32_t bits = 0;
    int bitCount = 0;
    while (at < length && !(utf8[at] >= 0x20 && utf8[at] <= 0x7E)) {
      int32_t value = nextCodePoint(utf8, length, &at);
      if (value < 0)
        return fail(out, written);
      uint16_t units[2];
      int unitCount = 1;
      units[0] = static_cast<uint16_t>(value);
      if (value >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: its upper bits give 0xD83D, its lower ten 0xDE00.
        units[0] = static_cast<uint16_t>(0xD800 + ((value - 0x10000) >> 10));
        units[1] = static_cast<uint16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        unitCount = 2;
      }
      for (int k = 0; k < unitCount; ++k) {
        // At most 4 bits are left over from the unit before, so no more than 20 are in use here.
        // For U+00E9 the 16 bits give 0 and 14, 'A' and 'O', and leave 1001; filled up with two
        // zeros that is 36, 'k', so the run is "&AOk-".
        bits = bits << 16 | units[k];
        bitCount += 16;
        while (bitCount >= 6) {
          bitCount -= 6;
          put(out, kAlphabet[bits >> bitCount & 0x3F]);
        }
        bits &= (1u << bitCount) - 1;
      }
    }
    if (bitCount > 0)
      put(out, kAlphabet[bits << (6 - bitCount) & 0x3F]);
    put(out, '-');
  }
  return finish(out, written);
}

bool modifiedUtf7ToUtf8(const unsigned char* utf7, size_t length, char* into, size_t room,
                        size_t* written) {
  Output out{into, room, 0, false};
  size_t at = 0;
  while (at < length) {
    unsigned char c = utf7[at++];
    if (c < 0x20 || c > 0x7E)
      return fail(out, written);
    if (c != '&') {
      put(out, static_cast<char>(c));
      continue;
    }
    if (at < length && utf7[at] == '-') {
      put(out, '&');
      ++at;
      continue;
    }
    uint32_t bits = 0;
    int bitCount = 0;
    uint32_t highSurrogate = 0;
    bool any = false;
    while (at < length && utf7[at] != '-') {
      int value = valueOf(utf7[at++]);
      if (value < 0)
        return fail(out, written);
      any = true;
      bits = bits << 6 | static_cast<uint32_t>(value);
      bitCount += 6;
      if (bitCount < 16)
        continue;
      // Six bits at a time reach 16 with up to 5 to spare; those begin the next unit, and the mask
      // below drops the ones already used.
      bitCount -= 16;
      uint32_t unit = bits >> bitCount & 0xFFFF;
      bits &= (1u << bitCount) - 1;
      // A high half waits for the low half that must come next; any other unit in between, or a
      // low half alone, fails the name.
      if (unit >= 0xD800 && unit < 0xDC00) {
        if (highSurrogate)
          return fail(out, written);
        highSurrogate = unit;
      } else if (unit >= 0xDC00 && unit < 0xE000) {
        if (!highSurrogate)
          return fail(out, written);
        putUtf8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00));
        highSurrogate = 0;
      } else {
        if (highSurrogate)
          return fail(out, written);
        putUtf8(out, unit);
      }
    }
    // A run ends with '-', holds something, leaves no half pair and no
    // more than the zero bits that round it up to a whole character.
    if (at >= length || !any || highSurrogate || bitCount >= 6 || bits != 0)
      return fail(out, written);
    ++at;
  }
  return finish(out, written);
}

const char* serverFolderName(const char* folder, char delimiter, bool utf8, char* into,
                             size_t room, size_t* written) {
  size_t length = strlen(folder);
  for (size_t k = 0; k < length; ++k) {
    if (folder[k] == '/' && delimiter == 0)
      return "the server has no folders within folders, and the folder has levels ('/')";
    // With '.' as the delimiter, "a.b" typed as one level would become two on the server, so it is
    // refused.
    if (folder[k] == delimiter && delimiter != '/')
      return "a level of the folder holds the character that separates levels on this server";
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(folder);
  if (!isValidUtf8(bytes, length))
    return "the folder is not UTF-8";
  if (utf8) {
    // A length equal to the room is too long as well, for the NUL is copied too.
    if (length >= room)
      return "the folder's name is too long";
    memcpy(into, folder, length + 1);
    *written = length;
  } else if (!utf8ToModifiedUtf7(bytes, length, into, room, written)) {
    // The bytes were found to be UTF-8 above, so lack of room is the only failure left.
    return "the folder's name is too long";
  }
  // A '/' in either form is the typed one (modified UTF-7's base64 has ','
  // in its place, and UTF-8 has no '/' byte but the character), so the
  // levels are joined after the encoding.
  for (size_t k = 0; k < *written; ++k)
    if (into[k] == '/')
      into[k] = delimiter;
  return nullptr;
}

}  // namespace msgextract
