// benchtime: runs a command and prints its wall time and peak memory.
//
//   benchtime [-C DIR] [-o FILE] COMMAND ARG...
//
// The command runs in DIR (default: here) with standard output sent to
// FILE (default: /dev/null). Prints "WALL_NS MAXRSS_KIB STATUS" on standard
// output: the wall time from before the fork to the end of the wait, the
// peak resident set of the child as wait4 reports it, and its exit status
// (128 + signal when it was killed). Exits with 0 when the command did.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t nowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* outPath = "/dev/null";
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (strcmp(argv[first], "-C") == 0)
      dir = argv[first + 1];
    else if (strcmp(argv[first], "-o") == 0)
      outPath = argv[first + 1];
    else
      break;
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: benchtime [-C DIR] [-o FILE] COMMAND ARG...\n");
    return 2;
  }

  int64_t start = nowNs();
  pid_t child = fork();
  if (child < 0) {
    perror("benchtime: fork");
    return 1;
  }
  if (child == 0) {
    int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || (dir && chdir(dir) != 0)) {
      perror("benchtime");
      _exit(127);
    }
    close(out);
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("benchtime: wait4");
      return 1;
    }
  }
  int64_t end = nowNs();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%lld %ld %d\n", static_cast<long long>(end - start), usage.ru_maxrss,
         code);
  return code == 0 ? 0 : 1;
}
