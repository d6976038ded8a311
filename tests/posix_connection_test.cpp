// The POSIX platform's connection at the socket level, against a listening
// socket of the test's own: waits that find nothing, a server that closes,
// and an interrupt during a wait. TLS against a real server is
// tests/imap/tls_test.py's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace msgextract {
namespace {

// A socket listening on 127.0.0.1, on a port of the system's choosing.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
};

Listener listenLocally() {
  Listener listener;
  listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(listen(listener.fd, 4), 0);
  getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
  listener.port = ntohs(address.sin_port);
  return listener;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// The system's platform, let go at the end of the test as the command
// lets it go.
struct HeldPlatform {
  Platform platform = systemPlatform();
  ~HeldPlatform() { releasePlatform(platform); }
};

// Nothing sent: a receive that does not wait and one that waits a while
// both find nothing, without an error, the second after its wait; the
// server's bytes then come; its close is an error of its own.
TEST(PosixConnection, WaitsThenSeesTheClose) {
  Listener listener = listenLocally();
  HeldPlatform held;
  Platform& platform = held.platform;
  intptr_t connection = 0;
  ASSERT_EQ(platform.connectServer(platform.context, "127.0.0.1", listener.port, &connection),
            0);
  int server = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server, 0);
  char into[16];
  size_t got = 99;
  for (int wait : {0, 150}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform.receiveBytes(platform.context, connection, into, sizeof into, wait, &got),
              0);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(millisecondsSince(start), wait);
  }
  ASSERT_EQ(write(server, "* OK\r\n", 6), 6);
  EXPECT_EQ(platform.receiveBytes(platform.context, connection, into, sizeof into, -1, &got), 0);
  EXPECT_EQ(std::string(into, got), "* OK\r\n");
  EXPECT_EQ(platform.sendBytes(platform.context, connection, "a1 NOOP\r\n", 9), 0);
  EXPECT_EQ(read(server, into, sizeof into), 9);
  close(server);
  EXPECT_EQ(platform.receiveBytes(platform.context, connection, into, sizeof into, -1, &got),
            kConnectionClosed);
  platform.closeConnection(platform.context, connection);
  close(listener.fd);
}

// A server that closes instead of answering the handshake.
TEST(PosixConnection, RefusesAHandshakeCutShort) {
  Listener listener = listenLocally();
  HeldPlatform held;
  Platform& platform = held.platform;
  intptr_t connection = 0;
  ASSERT_EQ(platform.connectServer(platform.context, "localhost", listener.port, &connection),
            0);
  close(accept(listener.fd, nullptr, nullptr));
  char why[128] = "";
  EXPECT_EQ(platform.startTls(platform.context, connection, "localhost", nullptr, why, sizeof why),
            kConnectionClosed);
  EXPECT_STREQ(why, "the server closed the connection during the TLS handshake");
  EXPECT_EQ(platform.sendBytes(platform.context, connection, "x", 1), kSecureConnectionFailed);
  platform.closeConnection(platform.context, connection);
  close(listener.fd);
}

// An interrupt the run watches for ends a long wait at once, in a child
// process, as the run's handler stays there.
TEST(PosixConnection, StopsWaitingOnAnInterrupt) {
  Listener listener = listenLocally();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t child = fork();
  if (child == 0) {
    alarm(30);
    Platform platform = systemPlatform();
    platform.watchInterrupts(platform.context);
    intptr_t connection = 0;
    SystemError error =
        platform.connectServer(platform.context, "127.0.0.1", listener.port, &connection);
    char ready = 'r';
    if (write(ends[1], &ready, 1) != 1)
      _exit(3);
    char into[16];
    size_t got = 0;
    if (error == 0)
      error = platform.receiveBytes(platform.context, connection, into, sizeof into, -1, &got);
    if (write(ends[1], &error, sizeof error) != sizeof error)
      _exit(3);
    _exit(0);
  }
  close(ends[1]);
  char ready = 0;
  ASSERT_EQ(read(ends[0], &ready, 1), 1);
  usleep(200000);
  auto start = std::chrono::steady_clock::now();
  kill(child, SIGINT);
  SystemError error = 0;
  EXPECT_EQ(read(ends[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
  EXPECT_LT(millisecondsSince(start), 5000);
  EXPECT_EQ(error, kInterrupted);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(ends[0]);
  close(listener.fd);
}

TEST(PosixConnection, NamesAHostNotFound) {
  HeldPlatform held;
  Platform& platform = held.platform;
  intptr_t connection = 0;
  EXPECT_EQ(platform.connectServer(platform.context, "no-such-host.invalid", 993, &connection),
            kHostNotFound);
}

}  // namespace
}  // namespace msgextract
