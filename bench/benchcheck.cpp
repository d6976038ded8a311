// benchcheck: checks a directory of output files against the sums genbench
// wrote for them.
//
//   benchcheck DIR SUMS
//
// SUMS holds one line per expected file: "NAME SIZE DIGEST" (digest in
// hexadecimal, see sums.h). Exits with 0 when DIR holds exactly those files
// with those sizes and digests; else names the first difference on
// standard error and exits with 1.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>

#include "bench/sums.h"

// The size and digest of a file, read in pieces: one may be a gigabyte.
static bool digestFile(const std::string& path, uint64_t& size, uint64_t& digest) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in)
    return false;
  Digest sum = startDigest();
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
    addToDigest(sum, chunk, got);
  bool ok = !ferror(in);
  fclose(in);
  size = sum.length;
  digest = endDigest(sum);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: benchcheck DIR SUMS\n");
    return 2;
  }
  std::string dir = argv[1];
  FILE* sums = fopen(argv[2], "r");
  if (!sums) {
    fprintf(stderr, "benchcheck: %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  char name[256];
  unsigned long long size;
  uint64_t digest;
  size_t expected = 0;
  while (fscanf(sums, "%255s %llu %" SCNx64, name, &size, &digest) == 3) {
    ++expected;
    std::string path = dir + "/" + name;
    uint64_t gotSize, gotDigest;
    if (!digestFile(path, gotSize, gotDigest)) {
      fprintf(stderr, "benchcheck: %s: %s\n", path.c_str(), strerror(errno));
      return 1;
    }
    if (gotSize != size || gotDigest != digest) {
      fprintf(stderr, "benchcheck: %s differs from the expected file\n", path.c_str());
      return 1;
    }
  }
  fclose(sums);
  DIR* listing = opendir(dir.c_str());
  if (!listing) {
    fprintf(stderr, "benchcheck: %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  size_t found = 0;
  while (dirent* entry = readdir(listing))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      ++found;
  closedir(listing);
  if (found != expected) {
    fprintf(stderr, "benchcheck: %s holds %zu files, not %zu\n", dir.c_str(), found,
            expected);
    return 1;
  }
  return 0;
}
