// Connects to an IMAP server through the system's platform, as the command
// does, and prints what the server says: its greeting over TLS (imaps), or,
// with --starttls, its greeting in the clear, then its capabilities once
// STARTTLS has made the connection a TLS one. With --user and
// --password-command it also logs in, the password taken from the command.
// Then it checks that nothing comes unasked and that the server's close
// after LOGOUT is seen as one. Any failure is one line on standard error and status 1: the reason a
// handshake was refused is the one the command gives.
//
//   tls_probe [--ca-file FILE] [--starttls] [--user NAME --password-command CMD]
//             HOST PORT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

using msgextract::Platform;
using msgextract::SystemError;

struct Probe {
  Platform platform;
  intptr_t connection;
  std::string pending;  // bytes received past the last line handed out
};

int fail(Probe& probe, const char* what, const char* reason) {
  fprintf(stderr, "tls_probe: %s: %s\n", what, reason);
  if (probe.connection)
    probe.platform.closeConnection(probe.platform.context, probe.connection);
  probe.connection = 0;
  return 1;
}

int failWith(Probe& probe, const char* what, SystemError error) {
  return fail(probe, what, probe.platform.describeError(probe.platform.context, error));
}

// One line from the server, without its CRLF; the error when none comes.
SystemError readLine(Probe& probe, std::string& line) {
  for (;;) {
    size_t end = probe.pending.find("\r\n");
    if (end != std::string::npos) {
      line = probe.pending.substr(0, end);
      probe.pending.erase(0, end + 2);
      return 0;
    }
    char into[4096];
    size_t got = 0;
    SystemError error = probe.platform.receiveBytes(probe.platform.context, probe.connection,
                                                    into, sizeof into, 10000, &got);
    if (error != 0)
      return error;
    if (got == 0)
      return ETIMEDOUT;
    probe.pending.append(into, got);
  }
}

// Sends a tagged command and prints every line up to its tagged answer;
// false when that answer is not OK or none comes.
bool command(Probe& probe, const std::string& tag, const std::string& text, bool show = true) {
  std::string line = tag + " " + text + "\r\n";
  SystemError error = probe.platform.sendBytes(probe.platform.context, probe.connection,
                                               line.data(), line.size());
  if (error != 0) {
    failWith(probe, "send", error);
    return false;
  }
  for (;;) {
    error = readLine(probe, line);
    if (error != 0) {
      failWith(probe, "receive", error);
      return false;
    }
    if (show)
      printf("%s\n", line.c_str());
    if (line.compare(0, tag.size() + 1, tag + " ") == 0) {
      if (line.compare(tag.size() + 1, 3, "OK ") == 0)
        return true;
      fail(probe, tag.c_str(), line.c_str());
      return false;
    }
  }
}

}  // namespace

int runProbe(Probe& probe, int argc, char** argv) {
  const char* caFile = nullptr;
  const char* user = nullptr;
  const char* passwordCommand = nullptr;
  bool startTls = false;
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    if (strcmp(argv[at], "--ca-file") == 0 && at + 1 < argc)
      caFile = argv[++at];
    else if (strcmp(argv[at], "--user") == 0 && at + 1 < argc)
      user = argv[++at];
    else if (strcmp(argv[at], "--password-command") == 0 && at + 1 < argc)
      passwordCommand = argv[++at];
    else if (strcmp(argv[at], "--starttls") == 0)
      startTls = true;
    else
      break;
  }
  if (argc - at != 2 || (user == nullptr) != (passwordCommand == nullptr)) {
    fprintf(stderr, "usage: tls_probe [--ca-file FILE] [--starttls] "
                    "[--user NAME --password-command CMD] HOST PORT\n");
    return 2;
  }
  const char* host = argv[at];
  SystemError error = probe.platform.connectServer(
      probe.platform.context, host, static_cast<uint16_t>(atoi(argv[at + 1])), &probe.connection);
  if (error != 0) {
    probe.connection = 0;
    return failWith(probe, host, error);
  }
  std::string line;
  if (startTls) {
    if ((error = readLine(probe, line)) != 0)
      return failWith(probe, "greeting", error);
    printf("%s\n", line.c_str());
    if (!command(probe, "a", "STARTTLS"))
      return 1;
    // Whatever came after the server's go-ahead came in the clear, where
    // anyone could have put it: it is not to be taken as the server's.
    if (!probe.pending.empty())
      return fail(probe, "STARTTLS", "bytes after the go-ahead");
  }
  char why[256];
  error = probe.platform.startTls(probe.platform.context, probe.connection, host, caFile, why,
                                  sizeof why);
  if (error != 0)
    return fail(probe, "TLS", *why ? why : probe.platform.describeError(probe.platform.context, error));
  if (startTls) {
    if (!command(probe, "b", "CAPABILITY"))
      return 1;
  } else {
    if ((error = readLine(probe, line)) != 0)
      return failWith(probe, "greeting", error);
    printf("%s\n", line.c_str());
  }
  if (user) {
    char password[256];
    size_t length = 0;
    error = probe.platform.runCommandOutput(probe.platform.context, passwordCommand, password,
                                            sizeof password, &length);
    if (error != 0)
      return failWith(probe, "password", error);
    std::string login = std::string("LOGIN ") + user + " \"" + std::string(password, length) + "\"";
    probe.platform.wipeSecret(probe.platform.context, password, sizeof password);
    bool in = command(probe, "c", login, false);
    for (char& c : login)
      c = '\0';
    if (!in)
      return 1;
    printf("logged in as %s\n", user);
  }
  // Nothing comes unasked: neither a receive that does not wait nor one
  // that waits a little finds anything, and neither fails.
  for (int wait : {0, 200}) {
    char into[64];
    size_t got = 0;
    error = probe.platform.receiveBytes(probe.platform.context, probe.connection, into,
                                        sizeof into, wait, &got);
    if (error != 0 || got != 0)
      return fail(probe, "unasked", error ? probe.platform.describeError(probe.platform.context,
                                                                           error)
                                          : "bytes came");
  }
  printf("quiet\n");
  if (!command(probe, "z", "LOGOUT", false))
    return 1;
  // The server closes the connection after its answer; the end is told
  // apart from a wait that found nothing.
  for (;;) {
    char into[64];
    size_t got = 0;
    error = probe.platform.receiveBytes(probe.platform.context, probe.connection, into,
                                        sizeof into, -1, &got);
    if (error != 0 || got == 0) {
      printf("closed: %s\n",
             error ? probe.platform.describeError(probe.platform.context, error) : "no");
      break;
    }
  }
  probe.platform.closeConnection(probe.platform.context, probe.connection);
  fflush(stdout);
  return 0;
}

// The platform is let go on every way out, as the command lets it go.
int main(int argc, char** argv) {
  Probe probe{msgextract::systemPlatform(), 0, {}};
  int status = runProbe(probe, argc, argv);
  msgextract::releasePlatform(probe.platform);
  return status;
}
