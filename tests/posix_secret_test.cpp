// The POSIX platform's secrets: a password typed on a real terminal (a
// pseudo-terminal whose other side the test plays), and a command's output.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace msgextract {
namespace {

// What the child that read the secret reports back.
struct Outcome {
  SystemError error;
  size_t length;
  char secret[64];
  int dumpable;         // PR_GET_DUMPABLE after the read
  unsigned long core;   // the core file limit after the read
};

// A process with a terminal of its own (the pty's slave side) reading a
// secret of `room` bytes there; the test is the person at the keyboard.
// The reader is a grandchild, in a process group of its own that is the
// terminal's foreground, under a session leader that waits for it, as a
// shell runs a command: a group without a parent in its session would be
// orphaned, and the system would not stop it for the terminal's suspend.
struct Typist {
  int master = -1;
  int slave = -1;       // the test's own view of the terminal's settings
  int results = -1;     // the reader's pid, then its Outcome, come through
  pid_t child = -1;     // the session leader
  pid_t reader = -1;
};

// What the reader's process does with an interrupt, besides reading.
enum Interrupts { kInterruptsEnd, kInterruptsIgnored, kInterruptsWatched };

void readSecretOnTerminal(int tty, int results, size_t room, Interrupts interrupts) {
  alarm(30);
  if (interrupts == kInterruptsIgnored)
    signal(SIGINT, SIG_IGN);
  if (tty >= 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, getpid());
    signal(SIGTTOU, SIG_DFL);
  }
  pid_t self = getpid();
  if (write(results, &self, sizeof self) != sizeof self)
    _exit(4);
  Platform platform = systemPlatform();
  if (interrupts == kInterruptsWatched)
    platform.watchInterrupts(platform.context);
  Outcome outcome;
  memset(&outcome, 0, sizeof outcome);
  outcome.error = platform.readSecret(platform.context, "Password: ", outcome.secret, room,
                                      &outcome.length);
  outcome.dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit core;
  getrlimit(RLIMIT_CORE, &core);
  outcome.core = core.rlim_cur;
  if (write(results, &outcome, sizeof outcome) != sizeof outcome)
    _exit(4);
  _exit(0);
}

// The session leader: ends as its reader ended, by the same signal too.
void leadSession(const char* slavePath, int results, size_t room, bool withTerminal,
                 Interrupts interrupts) {
  // Neither may outlive a test that went wrong.
  alarm(30);
  setsid();
  // The first terminal a session leader opens becomes its own.
  int tty = withTerminal ? open(slavePath, O_RDWR) : -1;
  if (withTerminal && tty < 0)
    _exit(3);
  pid_t reader = fork();
  if (reader == 0)
    readSecretOnTerminal(tty, results, room, interrupts);
  int status = 0;
  while (waitpid(reader, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
}

Typist startTypist(size_t room, bool withTerminal = true,
                   Interrupts interrupts = kInterruptsEnd) {
  Typist typist;
  typist.master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(typist.master, 0);
  grantpt(typist.master);
  unlockpt(typist.master);
  std::string slavePath = ptsname(typist.master);
  typist.slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  typist.child = fork();
  if (typist.child == 0) {
    close(ends[0]);
    leadSession(slavePath.c_str(), ends[1], room, withTerminal, interrupts);
  }
  close(ends[1]);
  typist.results = ends[0];
  if (read(typist.results, &typist.reader, sizeof typist.reader) != sizeof typist.reader)
    typist.reader = -1;
  return typist;
}

// Whether the reader is stopped, waiting up to 5 s for it to be.
bool stopped(const Typist& typist) {
  std::string path = "/proc/" + std::to_string(typist.reader) + "/stat";
  for (int tries = 0; tries < 500; ++tries) {
    std::string stat(512, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd >= 0 ? read(fd, stat.data(), stat.size()) : -1;
    if (fd >= 0)
      close(fd);
    size_t after = stat.rfind(')');
    if (got > 0 && after != std::string::npos && stat[after + 2] == 'T')
      return true;
    usleep(10000);
  }
  return false;
}

bool echoing(const Typist& typist) {
  struct termios settings;
  return tcgetattr(typist.slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// Waits up to 5 s for the terminal's echo to be as wanted.
bool waitForEcho(const Typist& typist, bool wanted) {
  for (int tries = 0; tries < 500; ++tries) {
    if (echoing(typist) == wanted)
      return true;
    usleep(10000);
  }
  return false;
}

// What the terminal shows, as far as it has come within a short while.
std::string screen(const Typist& typist) {
  std::string shown;
  for (;;) {
    struct pollfd ready = {typist.master, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0)
      return shown;
    char piece[256];
    ssize_t got = read(typist.master, piece, sizeof piece);
    if (got <= 0)
      return shown;
    shown.append(piece, static_cast<size_t>(got));
  }
}

void type(const Typist& typist, const std::string& keys) {
  ASSERT_EQ(write(typist.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// The child's end: its status, and the outcome when it got to give one.
int finish(Typist& typist, Outcome* outcome) {
  int status = 0;
  waitpid(typist.child, &status, 0);
  ssize_t got = read(typist.results, outcome, sizeof *outcome);
  if (got != sizeof *outcome)
    memset(outcome, 0, sizeof *outcome);
  close(typist.results);
  close(typist.master);
  close(typist.slave);
  return status;
}

// A line typed with the echo off is the secret: none of it shows, the
// room takes it whole or refuses it (the rest of the line read all the
// same), and from then on the process writes no core dump.
TEST(PosixSecret, IsReadWithoutEcho) {
  struct Case {
    const char* typed;
    size_t room;
    SystemError error;
    const char* secret;
  };
  const Case cases[] = {
      {"hunter2\n", 64, 0, "hunter2"},
      {"1234567\n", 8, 0, "1234567"},
      {"12345678\n", 8, kTooLong, ""},
      {"\n", 8, 0, ""},
      {"p\xC3\xA4ss word\r", 64, 0, "p\xC3\xA4ss word"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.typed);
    Typist typist = startTypist(each.room);
    ASSERT_TRUE(waitForEcho(typist, false));
    std::string before = screen(typist);
    type(typist, each.typed);
    Outcome outcome;
    int status = finish(typist, &outcome);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(outcome.error, each.error);
    EXPECT_EQ(std::string(outcome.secret, outcome.length), each.secret);
    EXPECT_EQ(outcome.dumpable, 0);
    EXPECT_EQ(outcome.core, 0u);
    EXPECT_EQ(before, "Password: ");
  }
}

TEST(PosixSecret, LeavesNoEchoShownOrOff) {
  Typist typist = startTypist(64);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "hunter2\n");
  std::string shown = screen(typist);
  Outcome outcome;
  finish(typist, &outcome);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(outcome.error, 0);
}

// Ctrl+C while the secret is typed ends the process as it would have, but
// with the terminal's echo back on, and Ctrl+Z stops it with the echo on
// and goes on reading with it off once the process is continued.
TEST(PosixSecret, PutsTheEchoBackWhenInterrupted) {
  Typist typist = startTypist(64);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "half\x03");
  int status = 0;
  waitpid(typist.child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(echoing(typist)) << "the echo stayed off after Ctrl+C";
  Outcome outcome;
  finish(typist, &outcome);
}

// A run that watches for interrupts hears of Ctrl+C as kInterrupted, with
// the echo back on, and nothing of what was typed.
TEST(PosixSecret, EndsOnAnInterruptTheRunWatches) {
  Typist typist = startTypist(64, true, kInterruptsWatched);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "half\x03");
  int status = 0;
  waitpid(typist.child, &status, 0);
  EXPECT_TRUE(echoing(typist)) << "the echo stayed off after Ctrl+C";
  Outcome outcome;
  finish(typist, &outcome);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(outcome.error, kInterrupted);
  EXPECT_EQ(outcome.length, 0u);
  EXPECT_EQ(std::string(outcome.secret, 4), std::string(4, '\0'));
}

// A process that ignores interrupts (a background job of a shell) goes on
// reading: Ctrl+C only empties the line typed so far, as it does for any
// program there.
TEST(PosixSecret, KeepsAnInterruptIgnored) {
  Typist typist = startTypist(64, true, kInterruptsIgnored);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "ab\x03");
  usleep(100000);
  type(typist, "cd\n");
  Outcome outcome;
  int status = finish(typist, &outcome);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(std::string(outcome.secret, outcome.length), "cd");
}

TEST(PosixSecret, GoesOnAfterASuspend) {
  Typist typist = startTypist(64);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "\x1a");
  EXPECT_TRUE(stopped(typist));
  EXPECT_TRUE(echoing(typist)) << "the echo stayed off while stopped";
  kill(typist.reader, SIGCONT);
  ASSERT_TRUE(waitForEcho(typist, false));
  type(typist, "after\n");
  Outcome outcome;
  finish(typist, &outcome);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(std::string(outcome.secret, outcome.length), "after");
}

TEST(PosixSecret, NeedsATerminal) {
  Typist typist = startTypist(64, false);
  Outcome outcome;
  int status = finish(typist, &outcome);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(outcome.error, kNoTerminal);
  EXPECT_EQ(outcome.length, 0u);
}

// A command's standard output, its one line end gone; a status other than
// 0, or a signal, fails it; output past the room is refused, however much
// of it there is.
TEST(PosixSecret, IsACommandsOutput) {
  struct Case {
    const char* command;
    size_t room;
    SystemError error;
    const char* secret;
  };
  const Case cases[] = {
      {"printf 'abc\\n'", 64, 0, "abc"},
      {"printf 'abc\\r\\n'", 64, 0, "abc"},
      {"printf 'abc'", 64, 0, "abc"},
      {"printf 'a\\n\\n'", 64, 0, "a\n"},
      {"printf ok; echo 'said on standard error' >&2", 64, 0, "ok"},
      {"printf 1234567", 8, 0, "1234567"},
      {"printf '1234567\\n'", 8, 0, "1234567"},
      {"printf '123456\\r\\n'", 8, 0, "123456"},
      {"printf '1234567\\n\\n'", 8, kTooLong, ""},
      {"printf 12345678", 8, kTooLong, ""},
      {"head -c 1000000 /dev/zero | tr '\\0' x", 64, kTooLong, ""},
      {"printf secret; exit 3", 64, kCommandFailed, ""},
      {"printf secret; kill -KILL $$", 64, kCommandFailed, ""},
      {"no-such-command-here 2>/dev/null", 64, kCommandFailed, ""},
  };
  Platform platform = systemPlatform();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.command);
    char into[64];
    memset(into, 'z', sizeof into);
    size_t length = 99;
    EXPECT_EQ(platform.runCommandOutput(platform.context, each.command, into, each.room,
                                        &length),
              each.error);
    EXPECT_EQ(std::string(into, length), each.secret);
    if (each.error != 0)
      EXPECT_EQ(std::string(into, each.room), std::string(each.room, '\0')) << "not wiped";
    else
      EXPECT_EQ(into[length], '\0');
  }
  releasePlatform(platform);
}

// The connection's own codes are worded by describeError like the files'.
TEST(PosixSecret, CodesAreWorded) {
  Platform platform = systemPlatform();
  EXPECT_STREQ(platform.describeError(platform.context, kConnectionClosed),
               "the server closed the connection");
  EXPECT_STREQ(platform.describeError(platform.context, kNoTerminal), "no terminal to ask on");
  EXPECT_STREQ(platform.describeError(platform.context, kFolderBusy), kFolderBusyText);
  releasePlatform(platform);
}

}  // namespace
}  // namespace msgextract
