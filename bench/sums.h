// The digest the benchmark keeps of each expected file, so that a run's
// output can be checked without a second copy of hundreds of thousands of
// files on the same file system (which slows down the creation of new ones,
// and so the run being timed). Not for security: a mix of 64-bit words that
// any accidental difference changes. It is taken in pieces, so that a file
// of a gigabyte is never held whole, neither where it is made nor where it
// is checked; the length goes in at the end for the same reason.
#ifndef MSGEXTRACT_BENCH_SUMS_H
#define MSGEXTRACT_BENCH_SUMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Digest {
  uint64_t state;
  uint64_t length;
  unsigned char pending[8];  // the bytes of a word not yet whole
  size_t held;
};

inline Digest startDigest() { return Digest{0xCBF29CE484222325ull, 0, {}, 0}; }

inline void mixWord(Digest& digest, const unsigned char* bytes) {
  uint64_t word;
  memcpy(&word, bytes, 8);
  digest.state = (digest.state ^ word) * 0x100000001B3ull;
  digest.state ^= digest.state >> 29;
}

inline void addToDigest(Digest& digest, const unsigned char* bytes, size_t count) {
  digest.length += count;
  while (digest.held > 0 && digest.held < 8 && count > 0) {
    digest.pending[digest.held++] = *bytes++;
    --count;
  }
  if (digest.held == 8) {
    mixWord(digest, digest.pending);
    digest.held = 0;
  }
  for (; count >= 8; bytes += 8, count -= 8)
    mixWord(digest, bytes);
  memcpy(digest.pending + digest.held, bytes, count);
  digest.held += count;
}

inline uint64_t endDigest(Digest digest) {
  for (size_t at = 0; at < digest.held; ++at)
    digest.state = (digest.state ^ digest.pending[at]) * 0x100000001B3ull;
  digest.state ^= digest.length;
  return digest.state ^ (digest.state >> 32);
}

inline uint64_t digestOf(const unsigned char* bytes, size_t length) {
  Digest digest = startDigest();
  addToDigest(digest, bytes, length);
  return endDigest(digest);
}

#endif
