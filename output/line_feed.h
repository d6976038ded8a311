// Finding the next line feed, which the text and mbox writers do once per
// line of a body. The C library's memchr is the quickest where it searches
// many bytes per instruction (glibc, the Windows runtime); compiled to
// WebAssembly it looks at four bytes a round behind a call, and on mail's
// short lines that is most of the page's extraction time, so there eight
// bytes a round are looked at here, inline.
#ifndef MSGEXTRACT_OUTPUT_LINE_FEED_H
#define MSGEXTRACT_OUTPUT_LINE_FEED_H

#include <cstdint>
#include <cstring>

namespace msgextract {

// The first 0x0A in [at, end), or null. A word with no line feed has no
// byte that is zero once each is xored with 0x0A; the test below finds
// whether any byte is zero (it may mark more than one above the first, but
// never marks a word that has none), and the bytes of a word that has one
// are looked at one by one.
inline const unsigned char* findLineFeedByWords(const unsigned char* at,
                                                const unsigned char* end) {
  const uint64_t ones = 0x0101010101010101ull;
  while (end - at >= 8) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    word ^= 0x0A * ones;
    if (((word - ones) & ~word & (0x80 * ones)) != 0)
      break;
    at += 8;
  }
  for (; at < end; ++at)
    if (*at == 0x0A)
      return at;
  return nullptr;
}

inline const unsigned char* findLineFeed(const unsigned char* at, const unsigned char* end) {
#if defined(__EMSCRIPTEN__)
  return findLineFeedByWords(at, end);
#else
  return static_cast<const unsigned char*>(memchr(at, 0x0A, static_cast<size_t>(end - at)));
#endif
}

}  // namespace msgextract

#endif
