// floor: the least any extractor must spend writing the benchmark's files.
//
//   floor SOURCE_DIR COUNT
//
// Reads SOURCE_DIR/0.txt ... COUNT-1.txt into memory, then, in the current
// directory (which should be empty), times only creating each file,
// writing it in one write and closing it, the way msgextract writes its
// output. Prints the wall time of the writes in nanoseconds.
//
// Before each file is written its bytes are copied into one scratch
// buffer, outside the timed part: an extractor writes a body it has just
// formed, still in the cache, while the files held here are hundreds of
// megabytes of cold memory. Written straight from there, the copy into
// the file system took a third longer than the whole of msgextract's run,
// which made a floor that was no floor.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

static bool readFile(const char* path, std::string& contents) {
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    return false;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    contents.append(chunk, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

static int64_t nowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor SOURCE_DIR COUNT\n");
    return 2;
  }
  long count = strtol(argv[2], nullptr, 10);
  std::vector<std::string> files(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    char path[4200];
    snprintf(path, sizeof path, "%s/%ld.txt", argv[1], i);
    if (!readFile(path, files[static_cast<size_t>(i)])) {
      fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
      return 1;
    }
  }

  size_t largest = 0;
  for (const std::string& text : files)
    largest = text.size() > largest ? text.size() : largest;
  std::vector<char> scratch(largest + 1);
  int64_t spent = 0;
  for (long i = 0; i < count; ++i) {
    char name[24];
    snprintf(name, sizeof name, "%ld.txt", i);
    const std::string& text = files[static_cast<size_t>(i)];
    memcpy(scratch.data(), text.data(), text.size());
    int64_t start = nowNs();
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, scratch.data(), text.size()) !=
                      static_cast<ssize_t>(text.size()) ||
        close(fd) != 0) {
      fprintf(stderr, "floor: %s: %s\n", name, strerror(errno));
      return 1;
    }
    spent += nowNs() - start;
  }
  printf("%lld\n", static_cast<long long>(spent));
  return 0;
}
