// The connection to a mail server on POSIX systems: a TCP socket, made
// non-blocking so that every wait has a limit (poll), and OpenSSL on it
// once TLS is started.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/posix_parts.h"

namespace msgextract {
namespace {

// How long a connect waits for each of the server's addresses, and how
// long anything else waits when told to wait "a long while".
const int kConnectMilliseconds = 30000;
const int kLongMilliseconds = 120000;

struct Connection {
  int fd;
  SSL_CTX* tlsContext;  // both null until TLS is on
  SSL* tls;
  bool refused;         // a handshake failed: good for closing alone
};

Connection& connectionOf(intptr_t connection) {
  return *reinterpret_cast<Connection*>(connection);
}

int64_t nowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd is ready for `events` or the deadline passes: 0 when
// ready, ETIMEDOUT when the time is up, kInterrupted, or the error.
SystemError waitFor(int fd, short events, int64_t deadline) {
  int64_t left = deadline - nowMilliseconds();
  if (left < 0)
    left = 0;
  struct pollfd watched = {fd, events, 0};
  int ready = poll(&watched, 1, static_cast<int>(left));
  if (ready > 0)
    return 0;  // an error or a hang-up is for the next call to find
  if (ready == 0)
    return ETIMEDOUT;
  // Only a signal with a handler breaks a poll: the run's interrupts, which
  // it must hear of without waiting the server out.
  return errno == EINTR ? kInterrupted : errno;
}

SystemError addressError(int code) {
  switch (code) {
    case EAI_SYSTEM: return errno;
    case EAI_MEMORY: return ENOMEM;
    default: return kHostNotFound;
  }
}

// One address, with its own time limit; 0 and the socket, or the error.
SystemError connectAddress(const struct addrinfo& address, int* socketFd) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  address.ai_protocol);
  if (fd < 0)
    return errno;
  SystemError error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      error = waitFor(fd, POLLOUT, nowMilliseconds() + kConnectMilliseconds);
      socklen_t size = sizeof error;
      if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    }
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  // Commands are short lines, each waited on: none should sit in a buffer.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *socketFd = fd;
  return 0;
}

SystemError connectServer(void*, const char* host, uint16_t port, intptr_t* connection) {
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* addresses = nullptr;
  int found = getaddrinfo(host, service, &hints, &addresses);
  if (found != 0)
    return addressError(found);
  SystemError error = kHostNotFound;
  int fd = -1;
  for (struct addrinfo* each = addresses; each; each = each->ai_next) {
    error = connectAddress(*each, &fd);
    if (error == 0)
      break;
  }
  freeaddrinfo(addresses);
  if (error != 0)
    return error;
  Connection* made = static_cast<Connection*>(calloc(1, sizeof(Connection)));
  if (!made) {
    close(fd);
    return ENOMEM;
  }
  made->fd = fd;
  *connection = reinterpret_cast<intptr_t>(made);
  return 0;
}

void endTls(Connection& made) {
  SSL_free(made.tls);
  SSL_CTX_free(made.tlsContext);
  made.tls = nullptr;
  made.tlsContext = nullptr;
}

// A failed handshake's reason, and its code; OpenSSL's own queue of errors
// is emptied, so that a later call reads none of these.
SystemError refuse(Connection& made, SystemError error, char* why, size_t whyRoom,
                   const char* reason, const char* detail) {
  if (whyRoom > 0) {
    if (detail && *detail)
      snprintf(why, whyRoom, "%s (%s)", reason, detail);
    else
      snprintf(why, whyRoom, "%s", reason);
  }
  ERR_clear_error();
  endTls(made);
  made.refused = true;
  return error;
}

SystemError refuseCertificate(Connection& made, long verify, char* why, size_t whyRoom) {
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return refuse(made, kSecureConnectionFailed, why, whyRoom,
                  "certificate is for another host", nullptr);
  return refuse(made, kSecureConnectionFailed, why, whyRoom, "certificate not trusted",
                X509_verify_cert_error_string(verify));
}

// The name or the address the certificate must be for, and the name the
// server is asked for (SNI), which an address is never sent as.
bool expectHost(SSL* tls, const char* host) {
  unsigned char address[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1)
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host) == 1;
  SSL_set_hostflags(tls, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(tls, host) == 1 && SSL_set1_host(tls, host) == 1;
}

SystemError startTls(void*, intptr_t connection, const char* host, const char* caFile,
                     char* why, size_t whyRoom) {
  Connection& made = connectionOf(connection);
  if (whyRoom > 0)
    why[0] = '\0';
  if (made.refused || made.tls)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "TLS is on already", nullptr);
  made.tlsContext = SSL_CTX_new(TLS_client_method());
  if (!made.tlsContext)
    return refuse(made, ENOMEM, why, whyRoom, "cannot set up TLS", nullptr);
  SSL_CTX_set_min_proto_version(made.tlsContext, TLS1_2_VERSION);
  SSL_CTX_set_verify(made.tlsContext, SSL_VERIFY_PEER, nullptr);
  if (caFile) {
    // The file is opened here first for the system's own reason when it
    // cannot be, which OpenSSL's queue words less plainly.
    int fd = open(caFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return refuse(made, errno, why, whyRoom, "cannot read the CA file", strerror(errno));
    close(fd);
    if (SSL_CTX_load_verify_locations(made.tlsContext, caFile, nullptr) != 1)
      return refuse(made, kSecureConnectionFailed, why, whyRoom,
                    "no certificate in the CA file", nullptr);
  } else if (SSL_CTX_set_default_verify_paths(made.tlsContext) != 1) {
    return refuse(made, kSecureConnectionFailed, why, whyRoom,
                  "cannot read the system's trusted certificates", nullptr);
  }
  made.tls = SSL_new(made.tlsContext);
  if (!made.tls || SSL_set_fd(made.tls, made.fd) != 1 || !expectHost(made.tls, host))
    return refuse(made, ENOMEM, why, whyRoom, "cannot set up TLS", nullptr);
  int64_t deadline = nowMilliseconds() + kLongMilliseconds;
  for (;;) {
    ERR_clear_error();
    int done = SSL_connect(made.tls);
    if (done == 1)
      break;
    int kind = SSL_get_error(made.tls, done);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
      SystemError waited = waitFor(made.fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                                   deadline);
      if (waited != 0)
        return refuse(made, waited, why, whyRoom, "no answer to the TLS handshake", nullptr);
      continue;
    }
    long verify = SSL_get_verify_result(made.tls);
    if (verify != X509_V_OK)
      return refuseCertificate(made, verify, why, whyRoom);
    unsigned long queued = ERR_peek_error();
    // OpenSSL 3 calls a close without TLS's closing alert an error of its
    // own; older ones leave the queue empty.
    if (queued == 0 || ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      return refuse(made, kConnectionClosed, why, whyRoom,
                    "the server closed the connection during the TLS handshake", nullptr);
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "TLS handshake failed",
                  ERR_reason_error_string(queued));
  }
  // Verification cannot be off, but a handshake without a certificate at
  // all is refused here too rather than trusted.
  X509* certificate = SSL_get1_peer_certificate(made.tls);
  long verify = SSL_get_verify_result(made.tls);
  X509_free(certificate);
  if (!certificate)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "no certificate from the server",
                  nullptr);
  if (verify != X509_V_OK)
    return refuseCertificate(made, verify, why, whyRoom);
  return 0;
}

// What one SSL_read or SSL_write that did not go through asks for: 0 after
// waiting for the socket as it wants, or the error.
SystemError tlsWait(Connection& made, int result, int64_t deadline) {
  int kind = SSL_get_error(made.tls, result);
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
    return waitFor(made.fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
  if (kind == SSL_ERROR_ZERO_RETURN)
    return kConnectionClosed;
  SystemError error = errno;
  unsigned long queued = ERR_get_error();
  ERR_clear_error();
  if (kind == SSL_ERROR_SYSCALL)
    return queued == 0 && error != 0 && error != EPIPE ? error : kConnectionClosed;
  // OpenSSL 3 calls a close without TLS's closing alert an error of its own.
  if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return kConnectionClosed;
  return EPROTO;
}

SystemError sendBytes(void*, intptr_t connection, const void* bytes, size_t count) {
  Connection& made = connectionOf(connection);
  if (made.refused)
    return kSecureConnectionFailed;
  const char* next = static_cast<const char*>(bytes);
  int64_t deadline = nowMilliseconds() + kLongMilliseconds;
  while (count > 0) {
    size_t piece = count < INT_MAX ? count : INT_MAX;
    ssize_t sent;
    if (made.tls) {
      ERR_clear_error();
      int wrote = SSL_write(made.tls, next, static_cast<int>(piece));
      if (wrote <= 0) {
        SystemError error = tlsWait(made, wrote, deadline);
        if (error != 0)
          return error;
        continue;
      }
      sent = wrote;
    } else {
      sent = send(made.fd, next, piece, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EPIPE)
          return kConnectionClosed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          return errno;
        SystemError error = waitFor(made.fd, POLLOUT, deadline);
        if (error != 0)
          return error;
        continue;
      }
    }
    next += sent;
    count -= static_cast<size_t>(sent);
  }
  return 0;
}

SystemError receiveBytes(void*, intptr_t connection, void* into, size_t room,
                         int waitMilliseconds, size_t* got) {
  Connection& made = connectionOf(connection);
  *got = 0;
  if (made.refused)
    return kSecureConnectionFailed;
  if (room == 0)
    return 0;
  size_t piece = room < INT_MAX ? room : INT_MAX;
  int64_t deadline =
      nowMilliseconds() + (waitMilliseconds < 0 ? kLongMilliseconds : waitMilliseconds);
  for (;;) {
    SystemError error;
    if (made.tls) {
      ERR_clear_error();
      int read = SSL_read(made.tls, into, static_cast<int>(piece));
      if (read > 0) {
        *got = static_cast<size_t>(read);
        return 0;
      }
      error = tlsWait(made, read, deadline);
    } else {
      ssize_t read = recv(made.fd, into, piece, 0);
      if (read > 0) {
        *got = static_cast<size_t>(read);
        return 0;
      }
      if (read == 0)
        return kConnectionClosed;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return errno == ECONNRESET ? kConnectionClosed : errno;
      error = waitFor(made.fd, POLLIN, deadline);
    }
    if (error == ETIMEDOUT)
      return 0;  // nothing came in the time given
    if (error != 0)
      return error;
  }
}

void closeConnection(void*, intptr_t connection) {
  Connection& made = connectionOf(connection);
  // The closing alert is sent without waiting for the server's own: the
  // connection ends either way.
  if (made.tls && !made.refused)
    SSL_shutdown(made.tls);
  ERR_clear_error();
  endTls(made);
  close(made.fd);
  free(&made);
}

}  // namespace

void fillPosixConnection(Platform& platform) {
  platform.connectServer = connectServer;
  platform.startTls = startTls;
  platform.sendBytes = sendBytes;
  platform.receiveBytes = receiveBytes;
  platform.closeConnection = closeConnection;
}

}  // namespace msgextract
