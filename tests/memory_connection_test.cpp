// The memory platform's scripted server: the IMAP code's unit tests stand
// on it, so it must hand over bytes as a socket would (in pieces, only what
// has come, nothing once closed) and keep what the client sent.
#include <gtest/gtest.h>

#include <string>

#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

struct Connected {
  MemoryPlatform memory;
  Platform platform;
  intptr_t connection = 0;
};

void connect(Connected& connected) {
  connected.platform = memoryPlatform(connected.memory);
  ASSERT_EQ(connected.platform.connectServer(connected.platform.context, "mail.example",
                                             993, &connected.connection),
            0);
}

// One receive into `room` bytes: what came, or "<error N>".
std::string receive(Connected& connected, size_t room) {
  std::string into(room, '\0');
  size_t got = 99;
  SystemError error = connected.platform.receiveBytes(connected.platform.context,
                                                      connected.connection, into.data(),
                                                      room, 0, &got);
  if (error != 0)
    return "<error " + std::to_string(error) + ">";
  return into.substr(0, got);
}

SystemError send(Connected& connected, const std::string& bytes) {
  return connected.platform.sendBytes(connected.platform.context, connected.connection,
                                      bytes.data(), bytes.size());
}

// The greeting comes at once; an answer only once its command has gone
// out, and a receive before that finds nothing without failing.
TEST(ScriptedServer, AnswersOnlyWhatWasAsked) {
  Connected connected;
  connected.memory.server = {{"", "* OK ready\r\n"},
                             {"a1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\na1 OK\r\n"},
                             {"a2 NOOP\r\n", "a2 OK\r\n"}};
  connect(connected);
  EXPECT_EQ(connected.memory.connectedHost, "mail.example");
  EXPECT_EQ(connected.memory.connectedPort, 993);
  EXPECT_EQ(receive(connected, 100), "* OK ready\r\n");
  EXPECT_EQ(receive(connected, 100), "");
  EXPECT_EQ(connected.memory.emptyReceives, 1);
  // The second command does not let the third answer come before the
  // first's.
  EXPECT_EQ(send(connected, "a2 NOOP\r\n"), 0);
  EXPECT_EQ(receive(connected, 100), "");
  EXPECT_EQ(send(connected, "a1 CAPABILITY\r\n"), 0);
  EXPECT_EQ(receive(connected, 100), "* CAPABILITY IMAP4rev1\r\na1 OK\r\n");
  EXPECT_EQ(receive(connected, 100), "");
  EXPECT_EQ(send(connected, "a2 NOOP\r\n"), 0);
  EXPECT_EQ(receive(connected, 100), "a2 OK\r\n");
  EXPECT_EQ(connected.memory.clientSent, "a2 NOOP\r\na1 CAPABILITY\r\na2 NOOP\r\n");
  connected.platform.closeConnection(connected.platform.context, connected.connection);
  EXPECT_FALSE(connected.memory.connectionOpen);
}

// A chunk larger than the room comes in pieces, in order, none lost.
TEST(ScriptedServer, SplitsAChunkAtTheRoom) {
  Connected connected;
  connected.memory.server = {{"", "0123456789"}, {"", "ab"}};
  connect(connected);
  EXPECT_EQ(receive(connected, 4), "0123");
  EXPECT_EQ(receive(connected, 4), "4567");
  EXPECT_EQ(receive(connected, 4), "89");
  EXPECT_EQ(receive(connected, 4), "ab");
  EXPECT_EQ(connected.memory.serverSent, 12u);
}

// A connection cut short: by the server after some of its bytes, or on the
// client's side partway through a send. Either way, what went before is
// delivered or kept, and then both directions find it closed.
TEST(ScriptedServer, IsClosedPastACut) {
  struct Case {
    const char* name;
    size_t serverCut;
    size_t clientCut;
    const char* received;    // before the cut
    const char* sent;        // what the server got of "a1 LOGIN x y\r\n"
    SystemError sendResult;
  };
  const Case cases[] = {
      {"server", 5, SIZE_MAX, "* OK ", "", kConnectionClosed},
      {"client", SIZE_MAX, 6, "* OK ready\r\n", "a1 LOG", kConnectionClosed},
      {"none", SIZE_MAX, SIZE_MAX, "* OK ready\r\n", "a1 LOGIN x y\r\n", 0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Connected connected;
    connected.memory.server = {{"", "* OK ready\r\n"}, {"LOGIN", "a1 OK\r\n"}};
    connected.memory.serverCutAfter = each.serverCut;
    connected.memory.clientCutAfter = each.clientCut;
    connect(connected);
    EXPECT_EQ(receive(connected, 100), each.received);
    EXPECT_EQ(send(connected, "a1 LOGIN x y\r\n"), each.sendResult);
    EXPECT_EQ(connected.memory.clientSent, each.sent);
    std::string after = receive(connected, 100);
    if (each.sendResult != 0) {
      EXPECT_EQ(after, "<error " + std::to_string(kConnectionClosed) + ">");
      EXPECT_EQ(send(connected, "a2 LOGOUT\r\n"), kConnectionClosed);
      EXPECT_EQ(connected.memory.clientSent, each.sent);
    } else {
      EXPECT_EQ(after, "a1 OK\r\n");
    }
  }
}

// TLS on: what went in the clear before it is told apart, and the name
// and the authority it was asked to check are kept.
TEST(ScriptedServer, KeepsWhatWentBeforeTls) {
  Connected connected;
  connected.memory.server = {{"", "* OK\r\n"}, {"a1 STARTTLS\r\n", "a1 OK go\r\n"}};
  connect(connected);
  EXPECT_EQ(receive(connected, 100), "* OK\r\n");
  EXPECT_EQ(send(connected, "a1 STARTTLS\r\n"), 0);
  EXPECT_EQ(receive(connected, 100), "a1 OK go\r\n");
  char why[64] = "stale";
  EXPECT_EQ(connected.platform.startTls(connected.platform.context, connected.connection,
                                        "mail.example", "ca.pem", why, sizeof why),
            0);
  EXPECT_STREQ(why, "");
  EXPECT_EQ(send(connected, "a2 LOGIN x y\r\n"), 0);
  EXPECT_TRUE(connected.memory.tlsOn);
  EXPECT_EQ(connected.memory.tlsHost, "mail.example");
  EXPECT_EQ(connected.memory.tlsCaFile, "ca.pem");
  EXPECT_EQ(connected.memory.clientSent.substr(0, connected.memory.sentBeforeTls),
            "a1 STARTTLS\r\n");
}

// A refused connect or handshake, as a system refuses them: the
// handshake's reason comes back, and the connection then carries nothing.
TEST(ScriptedServer, RefusesAsScripted) {
  MemoryPlatform memory;
  memory.connectError = ECONNREFUSED;
  Platform platform = memoryPlatform(memory);
  intptr_t connection = 0;
  EXPECT_EQ(platform.connectServer(platform.context, "h", 143, &connection), ECONNREFUSED);
  EXPECT_FALSE(memory.connectionOpen);

  Connected connected;
  connected.memory.server = {{"", "* OK\r\n"}};
  connected.memory.tlsError = kSecureConnectionFailed;
  connected.memory.tlsWhy = "certificate is for another host";
  connect(connected);
  char why[64] = "";
  EXPECT_EQ(connected.platform.startTls(connected.platform.context, connected.connection,
                                        "h", nullptr, why, sizeof why),
            kSecureConnectionFailed);
  EXPECT_STREQ(why, "certificate is for another host");
  EXPECT_EQ(connected.memory.tlsCaFile, "");
  EXPECT_EQ(send(connected, "a1 LOGIN x y\r\n"), kSecureConnectionFailed);
  EXPECT_EQ(connected.memory.clientSent, "");
  EXPECT_EQ(receive(connected, 100), "<error " + std::to_string(kSecureConnectionFailed) + ">");
}

// Secrets: the line end of a command's output goes, and a secret that
// does not fit with its null is refused rather than cut.
TEST(ScriptedSecrets, FitOrAreRefused) {
  MemoryPlatform memory;
  memory.secret = "typed";
  memory.commandOutputs["pass show mail"] = "s3cret\r\n";
  Platform platform = memoryPlatform(memory);
  struct Case {
    const char* command;  // null: read on the terminal
    size_t room;
    SystemError error;
    const char* secret;
  };
  const Case cases[] = {
      {nullptr, 6, 0, "typed"},
      {nullptr, 5, kTooLong, ""},
      {"pass show mail", 7, 0, "s3cret"},
      {"pass show mail", 6, kTooLong, ""},
      {"false", 64, kCommandFailed, ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.command ? each.command : "terminal");
    char into[64] = "";
    size_t length = 99;
    SystemError error =
        each.command ? platform.runCommandOutput(platform.context, each.command, into,
                                                 each.room, &length)
                     : platform.readSecret(platform.context, "Password: ", into, each.room,
                                           &length);
    EXPECT_EQ(error, each.error);
    EXPECT_EQ(std::string(into, length), each.secret);
  }
  EXPECT_EQ(memory.prompts.size(), 2u);
  EXPECT_EQ(memory.commandsRun.size(), 3u);
}

}  // namespace
}  // namespace msgextract
