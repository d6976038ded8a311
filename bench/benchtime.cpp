// benchtime: runs a command and prints its wall time and peak memory.
//
//   benchtime [-C DIR] [-o FILE] [-e FILE] [-t SECONDS] COMMAND ARG...
//
// The command runs in DIR (default: here) with standard output sent to
// FILE (default: /dev/null) and standard error to the -e FILE (default:
// benchtime's own). Prints "WALL_NS MAXRSS_KIB STATUS CPU_NS" on standard
// output: the wall time from before the fork to the end of the wait, the
// peak resident set of the child as wait4 reports it, its exit status
// (128 + signal when it was killed), and the processor time it used, user
// and system together. On a machine shared with other work the processor
// time is the steadier of the two times.
//
// With -t, a command still running after SECONDS is killed; the status is
// then "timeout" and the times are those until the kill. Exits with 0 when
// the command did.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

static int64_t timeNs(const timeval& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 +
         static_cast<int64_t>(time.tv_usec) * 1000;
}

static bool redirect(const char* path, int fd) {
  int opened = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (opened < 0 || dup2(opened, fd) < 0)
    return false;
  close(opened);
  return true;
}

// Waits up to `seconds` (none: for ever) for a SIGCHLD, which the caller
// has blocked before the fork; false when the time ran out first.
static bool awaitChild(long seconds) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  if (seconds <= 0)
    return true;
  int64_t deadline = nowNs() + static_cast<int64_t>(seconds) * 1000000000;
  for (;;) {
    int64_t left = deadline - nowNs();
    if (left <= 0)
      return false;
    timespec wait = {static_cast<time_t>(left / 1000000000),
                     static_cast<long>(left % 1000000000)};
    if (sigtimedwait(&child, nullptr, &wait) == SIGCHLD)
      return true;
    if (errno != EINTR && errno != EAGAIN)
      return true;  // cannot wait with a limit: wait without one
  }
}

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* outPath = "/dev/null";
  const char* errorPath = nullptr;
  long limit = 0;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (strcmp(argv[first], "-C") == 0)
      dir = argv[first + 1];
    else if (strcmp(argv[first], "-o") == 0)
      outPath = argv[first + 1];
    else if (strcmp(argv[first], "-e") == 0)
      errorPath = argv[first + 1];
    else if (strcmp(argv[first], "-t") == 0)
      limit = strtol(argv[first + 1], nullptr, 10);
    else
      break;
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr,
            "usage: benchtime [-C DIR] [-o FILE] [-e FILE] [-t SECONDS] "
            "COMMAND ARG...\n");
    return 2;
  }

  // SIGCHLD blocked, so that it waits for sigtimedwait however soon the
  // child ends; the child unblocks it again before the exec.
  sigset_t child, before;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, &before);

  int64_t start = nowNs();
  pid_t pid = fork();
  if (pid < 0) {
    perror("benchtime: fork");
    return 1;
  }
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!redirect(outPath, STDOUT_FILENO) ||
        (errorPath && !redirect(errorPath, STDERR_FILENO)) ||
        (dir && chdir(dir) != 0)) {
      perror("benchtime");
      _exit(127);
    }
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  bool timedOut = !awaitChild(limit);
  if (timedOut)
    kill(pid, SIGKILL);
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("benchtime: wait4");
      return 1;
    }
  }
  int64_t end = nowNs();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int64_t cpu = timeNs(usage.ru_utime) + timeNs(usage.ru_stime);
  if (timedOut)
    printf("%lld %ld timeout %lld\n", static_cast<long long>(end - start),
           usage.ru_maxrss, static_cast<long long>(cpu));
  else
    printf("%lld %ld %d %lld\n", static_cast<long long>(end - start),
           usage.ru_maxrss, code, static_cast<long long>(cpu));
  return code == 0 && !timedOut ? 0 : 1;
}
