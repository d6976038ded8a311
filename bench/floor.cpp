// floor: the least any extractor must spend on the benchmark's files.
//
//   floor read DATA SUMS
//   floor warm DATA SUMS
//
// DATA holds the expected files one after another, SUMS names them in the
// same order with their sizes (genbench's lines "NAME SIZE DIGEST"). Both
// write the files into the current directory (which should be empty): each
// created, written and closed, the way msgextract writes its output. Each
// prints the wall time and the processor time (user and system) of its
// timed part, in nanoseconds.
//
// read: the reference. Every extractor must read its messages from the
// store at least once, so this floor reads the output bytes once too, from
// DATA through one reused 1 MiB buffer, writing each file from the buffer
// as its bytes arrive. A file that straddles two fills of the buffer takes
// two writes. The store holds a little less than this (no CR bytes, plus
// the block headers), so this is no more than what the store costs.
//
// warm: the writes alone, from memory that is already warm. Before each
// file is written its bytes are copied into one scratch buffer, outside the
// timed part: written straight from hundreds of megabytes of cold memory,
// the copy into the file system took a third longer than the whole of
// msgextract's run. It skips the reading that every extractor must do, so
// it is shown for information.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Expected {
  std::vector<std::string> names;
  std::vector<size_t> sizes;
};

bool readSums(const char* path, Expected& expected) {
  FILE* in = fopen(path, "r");
  if (!in)
    return false;
  char name[256];
  unsigned long long size;
  char digest[32];
  while (fscanf(in, "%255s %llu %31s", name, &size, digest) == 3) {
    expected.names.push_back(name);
    expected.sizes.push_back(static_cast<size_t>(size));
  }
  fclose(in);
  return true;
}

bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t wrote = write(fd, bytes, count);
    if (wrote <= 0)
      return false;
    bytes += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return true;
}

// Wall time and processor time (user and system) so far.
struct Clocks {
  int64_t wall;
  int64_t cpu;
};

int64_t clockNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Clocks now() { return {clockNs(CLOCK_MONOTONIC), clockNs(CLOCK_PROCESS_CPUTIME_ID)}; }

void addSince(Clocks& spent, const Clocks& start) {
  Clocks end = now();
  spent.wall += end.wall - start.wall;
  spent.cpu += end.cpu - start.cpu;
}

void printSpent(const Clocks& spent) {
  printf("%lld %lld\n", static_cast<long long>(spent.wall),
         static_cast<long long>(spent.cpu));
}

int fail(const char* what) {
  fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
  return 1;
}

int warmFloor(const char* data, const Expected& expected) {
  std::vector<std::string> files(expected.names.size());
  FILE* in = fopen(data, "rb");
  if (!in)
    return fail(data);
  size_t largest = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].resize(expected.sizes[i]);
    if (fread(&files[i][0], 1, expected.sizes[i], in) != expected.sizes[i])
      return fail(data);
    largest = expected.sizes[i] > largest ? expected.sizes[i] : largest;
  }
  fclose(in);

  std::vector<char> scratch(largest + 1);
  Clocks spent = {0, 0};
  for (size_t i = 0; i < files.size(); ++i) {
    const char* name = expected.names[i].c_str();
    const std::string& text = files[i];
    memcpy(scratch.data(), text.data(), text.size());
    Clocks start = now();
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !writeAll(fd, scratch.data(), text.size()) || close(fd) != 0)
      return fail(name);
    addSince(spent, start);
  }
  printSpent(spent);
  return 0;
}

int readOnceFloor(const char* data, const Expected& expected) {
  enum { kBufferSize = 1 << 20 };
  Clocks start = now();
  char* buffer = static_cast<char*>(malloc(kBufferSize));
  int in = open(data, O_RDONLY | O_CLOEXEC);
  if (!buffer || in < 0)
    return fail(data);
  size_t held = 0;  // bytes in the buffer
  size_t used = 0;  // of those, already written to a file
  for (size_t i = 0; i < expected.names.size(); ++i) {
    const char* name = expected.names[i].c_str();
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
      return fail(name);
    size_t rest = expected.sizes[i];
    while (rest > 0) {
      if (used == held) {
        ssize_t got = read(in, buffer, kBufferSize);
        if (got <= 0)
          return fail(data);
        held = static_cast<size_t>(got);
        used = 0;
      }
      size_t take = held - used < rest ? held - used : rest;
      if (!writeAll(fd, buffer + used, take))
        return fail(name);
      used += take;
      rest -= take;
    }
    if (close(fd) != 0)
      return fail(name);
  }
  close(in);
  free(buffer);
  Clocks spent = {0, 0};
  addSince(spent, start);
  printSpent(spent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool read = argc == 4 && strcmp(argv[1], "read") == 0;
  bool warm = argc == 4 && strcmp(argv[1], "warm") == 0;
  if (!read && !warm) {
    fprintf(stderr,
            "usage: floor read DATA SUMS\n"
            "       floor warm DATA SUMS\n");
    return 2;
  }
  Expected expected;
  if (!readSums(argv[3], expected))
    return fail(argv[3]);
  return read ? readOnceFloor(argv[2], expected) : warmFloor(argv[2], expected);
}
