/*
 * Forks and executes one program and collects what it writes. startCommand opens the descriptors
 * in the parent, close-on-exec, so that the child only has to copy them onto 0, 1 and 2; the
 * parent then closes its copies of the child's ends, or the reads would never see an end.
 * readOutputUntil and finishCommand both gather through pump into the same Running, so output read
 * early is still part of the Outcome. A start that succeeded has to be followed by finishCommand,
 * which reaps the child and closes the read ends.
 */
#include "tests/command.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace msgextract {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Descriptors the child takes over as 0, 1 and 2 (-1: close it).
struct ChildSetup {
  int input = -1;
  int output = -1;
  int error = -1;
  bool limitFileSize = false;
  rlimit fileSize{};
  long user = -1;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeProgram(const ChildSetup& setup, const char* directory,
                                const char* program, char* const* argv) {
  // A relative program path is looked up from this directory, while inputFile and outputFile were
  // opened by the parent and are relative to its own.
  if (chdir(directory) != 0)
    _exit(127);
  if (dup2(setup.input, 0) < 0 || dup2(setup.error, 2) < 0)
    _exit(127);
  if (setup.output < 0)
    close(1);
  else if (dup2(setup.output, 1) < 0)
    _exit(127);
  // The run must cope with these by itself, whatever the test runner set.
  struct sigaction action {};
  // An ignored signal stays ignored across execv, and a blocked one stays blocked, so both are
  // reset here.
  action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.limitFileSize && setrlimit(RLIMIT_FSIZE, &setup.fileSize) != 0)
    _exit(127);
  // The user id goes last: once it is given up, the process may no longer change its groups.
  if (setup.user >= 0 &&
      (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(setup.user)) != 0 ||
       setuid(static_cast<uid_t>(setup.user)) != 0))
    _exit(127);
  execv(program, argv);
  // Reached only when execv failed. _exit leaves the parent's buffered output and exit handlers,
  // copied by fork, alone.
  _exit(127);
}

// A new pseudo-terminal, both ends close-on-exec. Its slave is put in raw
// mode, so that the bytes written to it reach the master exactly as
// written: no carriage return or line feed is translated on the way.
bool openTerminal(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[256];
  bool ready = master >= 0 && fcntl(master, F_SETFD, FD_CLOEXEC) == 0 &&
               grantpt(master) == 0 && unlockpt(master) == 0 &&
               ptsname_r(master, name, sizeof name) == 0;
  ready = ready && (slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) >= 0;
  termios mode{};
  ready = ready && tcgetattr(slave, &mode) == 0;
  if (ready)
    cfmakeraw(&mode);
  ready = ready && tcsetattr(slave, TCSANOW, &mode) == 0;
  if (!ready) {
    // Closing may change errno, which startCommand's caller is to see. `slave` has to come in as
    // -1, since it is closed here even if its open was never reached.
    int error = errno;
    closeFd(master);
    closeFd(slave);
    errno = error;
  }
  return ready;
}

// Reads whatever fd has; false at its end (or on an error).
bool drain(int fd, std::string& into) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got > 0) {
      into.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EAGAIN)
      return true;
    // Besides a pipe's 0 this takes in EIO, which a pseudo-terminal's master gives once its last
    // slave is closed.
    return false;
  }
}

// Polls the open output descriptors once, for at most timeoutMs, and
// collects what arrived. False when none is left open.
bool pump(Running& running, int timeoutMs) {
  pollfd fds[2];
  int* owners[2];
  std::string* sinks[2];
  nfds_t count = 0;
  if (running.outputFd >= 0) {
    fds[count] = {running.outputFd, POLLIN, 0};
    owners[count] = &running.outputFd;
    sinks[count++] = &running.output;
  }
  if (running.errorFd >= 0) {
    fds[count] = {running.errorFd, POLLIN, 0};
    owners[count] = &running.errorFd;
    sinks[count++] = &running.errors;
  }
  if (count == 0)
    return false;
  int ready = poll(fds, count, timeoutMs < 0 ? 0 : timeoutMs);
  // A timeout or an interrupted poll is no end; the callers go by their own deadline.
  if (ready <= 0)
    return true;
  for (nfds_t i = 0; i < count; ++i) {
    // Not only POLLIN counts: a writer that closes without data raises POLLHUP alone, and the read
    // then finds the end.
    if (fds[i].revents != 0 && !drain(fds[i].fd, *sinks[i]))
      closeFd(*owners[i]);
  }
  return true;
}

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool startCommand(const Command& command, Running& running) {
  std::vector<std::string> words;
  words.push_back(command.program);
  words.insert(words.end(), command.arguments.begin(),
               command.arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete, since a growing vector may move its strings.
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  ChildSetup setup;
  int outputPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  bool ready = command.errorOnTerminal ? openTerminal(errorPipe[0], errorPipe[1])
                                       : pipe2(errorPipe, O_CLOEXEC) == 0;
  setup.error = errorPipe[1];
  setup.user = command.user;
  const char* input =
      command.inputFile.empty() ? "/dev/null" : command.inputFile.c_str();
  ready = ready && (setup.input = open(input, O_RDONLY | O_CLOEXEC)) >= 0;
  switch (command.output) {
    case Output::Captured:
    case Output::ReaderGone:
      ready = ready && pipe2(outputPipe, O_CLOEXEC) == 0;
      // The kernel may round the capacity up, so a larger result is accepted too.
      if (ready && command.pipeSize > 0)
        ready = fcntl(outputPipe[0], F_SETPIPE_SZ, command.pipeSize) >= command.pipeSize;
      setup.output = outputPipe[1];
      // Closed before the fork, so even the run's first write finds no reader.
      if (command.output == Output::ReaderGone)
        closeFd(outputPipe[0]);
      break;
    case Output::Closed:
      break;
    case Output::DevNull:
      ready = ready && (setup.output = open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0;
      break;
    case Output::File:
      ready = ready && (setup.output = open(command.outputFile.c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                            0644)) >= 0;
      break;
    case Output::Terminal:
      ready = ready && openTerminal(outputPipe[0], setup.output);
      break;
  }
  if (command.fileSizeLimit >= 0) {
    setup.limitFileSize = true;
    // getrlimit supplies the hard limit, which is kept; only the soft one is replaced.
    ready = ready && getrlimit(RLIMIT_FSIZE, &setup.fileSize) == 0;
    setup.fileSize.rlim_cur = static_cast<rlim_t>(command.fileSizeLimit);
  }

  pid_t pid = ready ? fork() : -1;
  if (pid == 0)
    becomeProgram(setup, command.directory.c_str(), argv[0], argv.data());
  int error = errno;
  closeFd(setup.input);
  closeFd(setup.output);
  closeFd(setup.error);
  running.pid = pid;
  running.outputFd = outputPipe[0];
  running.errorFd = errorPipe[0];
  if (pid < 0) {
    closeFd(running.outputFd);
    closeFd(running.errorFd);
    errno = error;
    return false;
  }
  return true;
}

bool readOutputUntil(Running& running, size_t count, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // pump empties standard error as well, so a run that fills that pipe first does not block before
  // it writes its output.
  while (running.output.size() < count && running.outputFd >= 0 &&
         Clock::now() < deadline) {
    if (!pump(running, millisecondsLeft(deadline)))
      break;
  }
  return running.output.size() >= count;
}

Outcome finishCommand(Running& running, int timeoutMs) {
  Outcome outcome;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pipes end when the run (and anything it left behind) has exited.
  while (Clock::now() < deadline && pump(running, millisecondsLeft(deadline))) {
  }
  int status = 0;
  // A run that exited but left a process holding its pipes uses up the whole time above, yet is
  // not timed out: waitpid finds it ended. One that closed its outputs and goes on is waited for
  // in steps of 10 ms.
  pid_t ended = waitpid(running.pid, &status, WNOHANG);
  while (ended == 0 && Clock::now() < deadline) {
    usleep(10000);
    ended = waitpid(running.pid, &status, WNOHANG);
  }
  if (ended == 0) {
    outcome.timedOut = true;
    kill(running.pid, SIGKILL);
    ended = waitpid(running.pid, &status, 0);
  }
  closeFd(running.outputFd);
  closeFd(running.errorFd);
  running.pid = -1;
  outcome.output = running.output;
  outcome.errors = running.errors;
  if (ended > 0 && WIFEXITED(status)) {
    // The run may have exited by itself just before the kill; it still counts as timed out.
    outcome.exited = !outcome.timedOut;
    outcome.status = WEXITSTATUS(status);
  } else if (ended > 0 && WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Outcome runCommand(const Command& command, int timeoutMs) {
  Running running;
  if (!startCommand(command, running)) {
    Outcome outcome;
    // The child also exits with 127 when its setup or execv fails, so callers see both kinds of
    // failure alike.
    outcome.exited = true;
    outcome.status = 127;
    return outcome;
  }
  return finishCommand(running, timeoutMs);
}

}  // namespace msgextract
