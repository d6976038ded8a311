// Secrets on POSIX systems: a password read on the terminal without echo,
// or the output of a command the user names (a password manager's), kept
// out of core dumps and, where the system lets us, out of swap.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

// The signal that came while a secret was being read, 0 when none did. The
// one piece of global state in the platform: a signal handler has nowhere
// else to leave it, and the read must learn of the signal to put the
// terminal's echo back before the signal takes its course.
volatile sig_atomic_t caughtSignal = 0;

void noteSignal(int number) { caughtSignal = number; }

// The signals that end or stop a process from the terminal or from outside.
const int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
const int kWatchedCount = sizeof kWatched / sizeof kWatched[0];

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

// One line from fd into `into`, without its line end. A line too long for
// the room is read to its end all the same, so that none of it is left for
// whatever reads the terminal next, and then refused. EINTR when a watched
// signal came.
SystemError readLine(int fd, char* into, size_t room, size_t* length) {
  size_t have = 0;
  bool tooLong = false;
  for (;;) {
    // A signal that came before the read began would not interrupt it.
    if (caughtSignal != 0)
      return EINTR;
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (caughtSignal != 0)
        return EINTR;
      continue;
    }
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

// What each watched signal does now, to be put back.
void saveSignals(struct sigaction* previous) {
  for (int k = 0; k < kWatchedCount; ++k)
    sigaction(kWatched[k], nullptr, &previous[k]);
}

// Our handler on each watched signal, but one that the process ignores
// (as a shell has a background job ignore an interrupt), which does not
// stop the read either.
void watchSignals(const struct sigaction* previous) {
  struct sigaction quiet;
  memset(&quiet, 0, sizeof quiet);
  quiet.sa_handler = noteSignal;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the read must stop for the signal
  caughtSignal = 0;
  for (int k = 0; k < kWatchedCount; ++k)
    if (previous[k].sa_handler != SIG_IGN)
      sigaction(kWatched[k], &quiet, nullptr);
}

void unwatchSignals(const struct sigaction* previous) {
  for (int k = 0; k < kWatchedCount; ++k)
    sigaction(kWatched[k], &previous[k], nullptr);
}

// Stops the process as the terminal's suspend asked, with the echo back
// on; the caller turns it off again once the process is continued.
void suspend(const struct sigaction* previous) {
  unwatchSignals(previous);
  raise(SIGTSTP);
  watchSignals(previous);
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
  struct sigaction previous[kWatchedCount];
  saveSignals(previous);
  watchSignals(previous);
  SystemError error;
  for (;;) {
    writeAllTo(tty, prompt, strlen(prompt));
    struct termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    hidden.c_lflag |= ICANON;
    error = tcsetattr(tty, TCSAFLUSH, &hidden) == 0 ? 0 : errno;
    if (error == 0)
      error = readLine(tty, into, room, length);
    tcsetattr(tty, TCSANOW, &saved);
    // The line end typed was not echoed either.
    writeAllTo(tty, "\n", 1);
    if (error != EINTR || caughtSignal != SIGTSTP)
      break;
    suspend(previous);
  }
  unwatchSignals(previous);
  close(tty);
  int signal = caughtSignal;
  caughtSignal = 0;
  if (error != 0) {
    wipeSecret(context, into, room);
    *length = 0;
  }
  // The signal now has the effect it would have had without us, the echo
  // being back: most often the end of the process.
  if (signal != 0)
    raise(signal);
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
