// Base64 (RFC 4648, with padding), as SASL's exchanges carry it. The
// encoder takes its input in pieces, so that a secret put together from a
// user name and a password is never laid out whole in a buffer of its own
// before it is encoded: only its encoding is, in the caller's buffer.
#ifndef MSGEXTRACT_IMAP_BASE64_H
#define MSGEXTRACT_IMAP_BASE64_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

struct Base64Writer {
  char* into;
  size_t room;
  size_t length;
  bool full;         // some of the encoding did not fit: the result is void
  uint32_t pending;  // up to two bytes waiting for a third
  int pendingCount;
};

Base64Writer startBase64(char* into, size_t room);
void addBase64(Base64Writer& writer, const void* bytes, size_t length);
// Writes what is pending with its padding and wipes the pending bits;
// false when the encoding did not fit.
bool endBase64(Base64Writer& writer);

// The length of the encoding of `length` bytes.
constexpr size_t base64Length(size_t length) { return (length + 2) / 3 * 4; }

// Decodes [text, text + length) into `into`, which has room for
// length / 4 * 3 bytes; false on a character outside the alphabet, a
// length that is not a multiple of four or misplaced padding.
bool decodeBase64(const char* text, size_t length, unsigned char* into, size_t* decoded);

}  // namespace msgextract

#endif
