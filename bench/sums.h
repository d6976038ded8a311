// The digest the benchmark keeps of each expected file, so that a run's
// output can be checked without a second copy of hundreds of thousands of
// files on the same file system (which slows down the creation of new ones,
// and so the run being timed). Not for security: a mix of 64-bit words that
// any accidental difference changes.
#ifndef MSGEXTRACT_BENCH_SUMS_H
#define MSGEXTRACT_BENCH_SUMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint64_t digestOf(const unsigned char* bytes, size_t length) {
  uint64_t digest = 0xCBF29CE484222325ull ^ length;
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t word;
    memcpy(&word, bytes + at, 8);
    digest = (digest ^ word) * 0x100000001B3ull;
    digest ^= digest >> 29;
  }
  for (; at < length; ++at)
    digest = (digest ^ bytes[at]) * 0x100000001B3ull;
  return digest ^ (digest >> 32);
}

#endif
