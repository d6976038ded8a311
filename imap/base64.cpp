/*
 * Turns bytes into Base64 text piece by piece, and Base64 text back into bytes in one call.
 * startBase64 ties a writer to the caller's buffer, addBase64 may then be called repeatedly with
 * pieces of any length, and endBase64 must come last, since up to two bytes still wait in the
 * writer until then. Running out of room is only recorded along the way and reported at the end.
 */
#include "imap/base64.h"

#include "imap/wipe.h"

namespace msgextract {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put(Base64Writer& writer, char c) {
  if (writer.length >= writer.room) {
    writer.full = true;
    return;
  }
  writer.into[writer.length++] = c;
}

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Base64Writer startBase64(char* into, size_t room) {
  return Base64Writer{into, room, 0, false, 0, 0};
}

void addBase64(Base64Writer& writer, const void* bytes, size_t length) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, or "TWFu".
    writer.pending = writer.pending << 8 | at[i];
    if (++writer.pendingCount < 3)
      continue;
    for (int shift = 18; shift >= 0; shift -= 6)
      put(writer, kAlphabet[writer.pending >> shift & 63]);
    writer.pending = 0;
    writer.pendingCount = 0;
  }
}

bool endBase64(Base64Writer& writer) {
  if (writer.pendingCount > 0) {
    // Moves the leftover bytes to the top of the 24 bits: a lone 0x41 becomes 0x410000 and is
    // written as "QQ==".
    uint32_t bits = writer.pending << (8 * (3 - writer.pendingCount));
    put(writer, kAlphabet[bits >> 18 & 63]);
    put(writer, kAlphabet[bits >> 12 & 63]);
    put(writer, writer.pendingCount == 2 ? kAlphabet[bits >> 6 & 63] : '=');
    put(writer, '=');
  }
  wipeSecret(&writer.pending, sizeof writer.pending);
  writer.pendingCount = 0;
  return !writer.full;
}

bool decodeBase64(const char* text, size_t length, unsigned char* into, size_t* decoded) {
  *decoded = 0;
  if (length % 4 != 0)
    return false;
  size_t out = 0;
  for (size_t at = 0; at < length; at += 4) {
    bool last = at + 4 == length;
    int padding = 0;
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[at + k];
      if (c == '=' && last && k >= 2) {
        ++padding;
        bits <<= 6;
        continue;
      }
      int value = valueOf(c);
      // Once a '=' was seen, only another '=' may follow, so "QQ=Q" is refused.
      if (value < 0 || padding > 0)
        return false;
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    into[out++] = static_cast<unsigned char>(bits >> 16);
    if (padding < 2)
      into[out++] = static_cast<unsigned char>(bits >> 8);
    if (padding < 1)
      into[out++] = static_cast<unsigned char>(bits);
  }
  *decoded = out;
  return true;
}

}  // namespace msgextract
