// Secrets on POSIX systems: a password read on the terminal without echo,
// or the output of a command the user names (a password manager's), kept
// out of core dumps and, where the system lets us, out of swap.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "platform/posix_parts.h"

extern char** environ;

namespace msgextract {
namespace {

// The signals that end or stop a process from its terminal or from outside.
// While a secret is read they are held back, the terminal watched, and
// any that comes is let through only once the echo is back on.
const int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// A core dump would hold every secret in memory, so the process writes none
// from the first secret on, whatever the shell's limit says; on Linux it is
// also made non-dumpable, which keeps other processes of the same user from
// reading its memory through ptrace or /proc. Neither is undone: the
// secret may be anywhere in the process's memory until it ends.
void protectSecrets() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// Kept out of swap where the system lets the process lock memory; the lock
// is a help, not a must, so a refusal is not an error.
void lockRoom(void* room, size_t size) { mlock(room, size); }

void wipeSecret(void*, void* secret, size_t size) {
  if (!secret || size == 0)
    return;
  explicit_bzero(secret, size);
  munlock(secret, size);
}

void writeAllTo(int fd, const char* text, size_t count) {
  while (count > 0) {
    ssize_t wrote = write(fd, text, count);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return;
    text += wrote;
    count -= static_cast<size_t>(wrote);
  }
}

// The first of the watched signals that is waiting, held back; 0 when none.
int heldSignal(const sigset_t& watched) {
  sigset_t pending;
  if (sigpending(&pending) != 0)
    return 0;
  for (int signal : kWatched)
    if (sigismember(&watched, signal) && sigismember(&pending, signal))
      return signal;
  return 0;
}

// One line from fd into `into`, without its line end. A line too long for
// the room is read to its end all the same, so that none of it is left for
// whatever reads the terminal next, and then refused. EINTR, and the
// signal in *signal, when a watched signal came: the terminal is looked at
// a few times a second for one.
SystemError readLine(int fd, const sigset_t& watched, char* into, size_t room, size_t* length,
                     int* signal) {
  size_t have = 0;
  bool tooLong = false;
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    int count = poll(&ready, 1, 200);
    if (count < 0 && errno != EINTR)
      return errno;
    // Before anything typed after the signal is taken as the secret's.
    *signal = heldSignal(watched);
    if (*signal != 0)
      return EINTR;
    if (count <= 0)
      continue;
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got < 0)
      return errno;
    if (got == 0 || c == '\n')
      break;
    if (have + 1 < room)
      into[have++] = c;
    else
      tooLong = true;
  }
  if (have > 0 && into[have - 1] == '\r')
    --have;
  *length = have;
  if (room > 0)
    into[have] = '\0';
  return tooLong ? kTooLong : 0;
}

// The signal, held back until now, takes its course, the echo being back
// on: the process ends, or stops and is continued, or the signal is
// ignored, or the run's own handler takes note of it. False in that last
// case: the read is to end (kInterrupted); else it goes on.
bool letSignalThrough(int signal, const sigset_t& before, const sigset_t& watched) {
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  struct sigaction now;
  if (signal == SIGTSTP || sigaction(signal, nullptr, &now) != 0)
    return true;
  return now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL;
}

SystemError readSecret(void* context, const char* prompt, char* into, size_t room,
                       size_t* length) {
  *length = 0;
  if (room > 0)
    into[0] = '\0';
  protectSecrets();
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0)
    return kNoTerminal;
  struct termios saved;
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return kNoTerminal;
  }
  lockRoom(into, room);
  // A signal the caller holds back already is left to the caller.
  sigset_t before;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : kWatched)
    if (!sigismember(&before, signal))
      sigaddset(&watched, signal);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  SystemError error;
  // What was typed before the first prompt was echoed, and is dropped;
  // after a suspend or an ignored interrupt, what is typed goes on.
  int when = TCSAFLUSH;
  for (;;) {
    writeAllTo(tty, prompt, strlen(prompt));
    struct termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    hidden.c_lflag |= ICANON;
    error = tcsetattr(tty, when, &hidden) == 0 ? 0 : errno;
    when = TCSANOW;
    int signal = 0;
    if (error == 0)
      error = readLine(tty, watched, into, room, length, &signal);
    tcsetattr(tty, TCSANOW, &saved);
    // The line end typed was not echoed either.
    writeAllTo(tty, "\n", 1);
    if (error != EINTR)
      break;
    if (!letSignalThrough(signal, before, watched)) {
      error = kInterrupted;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(tty);
  if (error != 0) {
    wipeSecret(context, into, room);
    *length = 0;
  }
  return error;
}

// Reads the rest of fd and forgets it, wiping what it read.
void drain(int fd) {
  char scratch[256];
  for (;;) {
    ssize_t got = read(fd, scratch, sizeof scratch);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
  }
  explicit_bzero(scratch, sizeof scratch);
}

SystemError runCommandOutput(void* context, const char* command, char* into, size_t room,
                             size_t* length) {
  *length = 0;
  if (room > 0)
    into[0] = '\0';
  protectSecrets();
  lockRoom(into, room);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 1 leaves the copy open across exec; standard input and
  // error stay the command's own, so that it can ask and complain.
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  char shell[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t child;
  SystemError error = posix_spawn(&child, "/bin/sh", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return error;
  }
  size_t have = 0;
  bool tooLong = false;
  bool lineEndPast = false;  // the output's line end did not need the room
  while (error == 0 && have + 1 < room) {
    ssize_t got = read(ends[0], into + have, room - 1 - have);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      error = errno;
    if (got <= 0)
      break;
    have += static_cast<size_t>(got);
  }
  if (error == 0 && room > 0 && have + 1 == room) {
    // The room is full: the output fits when nothing but its line end is
    // left.
    char past[2];
    size_t pastHave = 0;
    while (pastHave < sizeof past) {
      ssize_t got = read(ends[0], past + pastHave, sizeof past - pastHave);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      pastHave += static_cast<size_t>(got);
    }
    lineEndPast = pastHave == 1 && past[0] == '\n';
    tooLong = pastHave > 0 && !lineEndPast;
    explicit_bzero(past, sizeof past);
  } else if (room == 0) {
    tooLong = true;
  }
  drain(ends[0]);
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (error == 0 && tooLong)
    error = kTooLong;
  if (error == 0 && !(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0))
    error = kCommandFailed;
  if (error != 0) {
    wipeSecret(context, into, room);
    return error;
  }
  if (!lineEndPast && have > 0 && into[have - 1] == '\n')
    --have;
  if (have > 0 && into[have - 1] == '\r')
    --have;
  into[have] = '\0';
  *length = have;
  return 0;
}

}  // namespace

void fillPosixSecrets(Platform& platform) {
  platform.readSecret = readSecret;
  platform.runCommandOutput = runCommandOutput;
  platform.wipeSecret = wipeSecret;
}

}  // namespace msgextract
