// The connection to a mail server on Windows: a Winsock socket, made
// non-blocking so that every wait has a limit (select), and the system's
// own TLS, Schannel, on it once TLS is started. Schannel is asked to leave
// the certificate to us (manual validation), so that the chain can be
// checked against a private authority alone when one is given: a chain
// engine whose only root is that authority, then the system's SSL policy
// for the host name.
#define WIN32_LEAN_AND_MEAN
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wide_text.h"
#include "platform/windows_parts.h"

namespace msgextract {
namespace {

// Given afresh to each address that connectServer tries, so a host with three addresses that do
// not answer can take 90 seconds.
const DWORD kConnectMilliseconds = 30000;
// The limit for a raw send, for the reads of a TLS handshake, and for a receive whose caller gives
// a negative wait.
const DWORD kLongMilliseconds = 120000;

// One connection's whole state, made by connectServer and handed out as an intptr_t. It starts
// zeroed, and closeConnection relies on that: a flag still false or a pointer still null means
// there is nothing to release, so startTls can stop at any step and leave the clean-up to the
// close.
struct Connection {
  SOCKET socket;
  bool refused;             // a handshake failed: good for closing alone
  bool tlsOn;
  // These two flags, not the handles, say whether there is something to free, because a zeroed
  // handle cannot be told from a real one by its value.
  bool haveCredentials;
  bool haveContext;
  CredHandle credentials;
  CtxtHandle context;
  // Filled in by startTls after the certificate has passed; the sizes of plain and outgoing follow
  // from it.
  SecPkgContext_StreamSizes sizes;
  // TLS records as they came, not yet decrypted, and the plain text of the
  // last record, not yet handed out; the room to encrypt a record in.
  char* incoming;
  // Bytes 0 up to incomingUsed hold undecrypted data and always begin at the start of the buffer,
  // as the handshake and decryptRecord move what is left over to the front.
  size_t incomingUsed;
  size_t incomingRoom;
  char* plain;
  // The text still to be handed out runs from plainAt up to plainEnd; equal values mean there is
  // none, and only then may the next record be decrypted.
  size_t plainAt;
  size_t plainEnd;
  char* outgoing;
};

// The value must come from connectServer and must not be used after closeConnection, which frees
// the object behind it.
Connection& connectionOf(intptr_t connection) {
  return *reinterpret_cast<Connection*>(connection);
}

// Turns a Winsock code into the errno-like codes the rest uses. WSAEWOULDBLOCK has no case of its
// own and would become EIO, so callers test for it first.
SystemError errnoFromSocket(int error) {
  switch (error) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    // These three give the same result as recv returning 0, so callers have one code for a
    // connection that has ended, however it ended.
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN: return kConnectionClosed;
    case WSAENETUNREACH:
    case WSAENETDOWN: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSA_NOT_ENOUGH_MEMORY:
    case WSAENOBUFS: return ENOMEM;
    case WSAEMFILE: return EMFILE;
    default: return EIO;
  }
}

// How long one look at the socket waits at most: an interrupt, which no
// select notices, is seen within this time.
const DWORD kSliceMilliseconds = 100;

// Waits until the socket can be read (or written): 0, ETIMEDOUT,
// kInterrupted once an interrupt that watchInterrupts watches for has
// come, or the error.
SystemError waitFor(SOCKET socket, bool writing, DWORD start, DWORD limit) {
  for (;;) {
    if (interruptCameBy() != 0)
      return kInterrupted;
    DWORD spent = GetTickCount() - start;
    DWORD left = spent < limit ? limit - spent : 0;
    if (left > kSliceMilliseconds)
      left = kSliceMilliseconds;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    struct timeval wait;
    wait.tv_sec = 0;
    wait.tv_usec = static_cast<long>(left) * 1000;
    int count =
        select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &wait);
    if (count == SOCKET_ERROR)
      return errnoFromSocket(WSAGetLastError());
    if (count > 0)
      return 0;
    if (GetTickCount() - start >= limit)
      return ETIMEDOUT;
  }
}

SystemError connectAddress(const struct addrinfo& address, SOCKET* made) {
  // Not inherited: a --password-command's process must not hold the
  // connection.
  SOCKET socket = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                             nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET)
    return errnoFromSocket(WSAGetLastError());
  u_long nonBlocking = 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
  SystemError error = 0;
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      error = errnoFromSocket(code);
    } else {
      error = waitFor(socket, true, GetTickCount(), kConnectMilliseconds);
      int result = 0;
      int size = sizeof result;
      if (error == 0 &&
          getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) == 0 &&
          result != 0)
        error = errnoFromSocket(result);
    }
  }
  if (error != 0) {
    closesocket(socket);
    return error;
  }
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  *made = socket;
  return 0;
}

// Winsock is started for each connection and cleaned up with it: the
// system counts the starts, so nothing needs to be kept between calls.
SystemError connectServer(void*, const char* host, uint16_t port, intptr_t* connection) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return EIO;
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* addresses = nullptr;
  int found = getaddrinfo(host, service, &hints, &addresses);
  if (found != 0) {
    WSACleanup();
    return found == WSA_NOT_ENOUGH_MEMORY ? ENOMEM : kHostNotFound;
  }
  SystemError error = kHostNotFound;
  SOCKET socket = INVALID_SOCKET;
  for (struct addrinfo* each = addresses; each; each = each->ai_next) {
    error = connectAddress(*each, &socket);
    if (error == 0 || error == kInterrupted)
      break;
  }
  freeaddrinfo(addresses);
  Connection* made = error == 0 ? static_cast<Connection*>(calloc(1, sizeof(Connection)))
                                : nullptr;
  if (error == 0 && !made) {
    closesocket(socket);
    error = ENOMEM;
  }
  if (error != 0) {
    WSACleanup();
    return error;
  }
  made->socket = socket;
  *connection = reinterpret_cast<intptr_t>(made);
  return 0;
}

// Sends all of the bytes on the socket itself.
SystemError sendRaw(Connection& made, const char* bytes, size_t count) {
  // Taken once for the whole call, so the limit covers all waits together and does not begin again
  // when some bytes get through.
  DWORD start = GetTickCount();
  while (count > 0) {
    // send takes its length as an int, so a larger size_t is cut into pieces of at most 0x10000000
    // bytes.
    int piece = count < 0x10000000 ? static_cast<int>(count) : 0x10000000;
    int sent = send(made.socket, bytes, piece, 0);
    if (sent == SOCKET_ERROR) {
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK)
        return errnoFromSocket(code);
      SystemError error = waitFor(made.socket, true, start, kLongMilliseconds);
      if (error != 0)
        return error;
      continue;
    }
    // send may take fewer bytes than offered; with 1000 offered and 600 taken, the next round
    // offers the remaining 400.
    bytes += sent;
    count -= static_cast<size_t>(sent);
  }
  return 0;
}

// What the socket has, up to room: 0 and *got (0 when the time ran out),
// kConnectionClosed, or the error.
SystemError receiveRaw(Connection& made, char* into, size_t room, DWORD start, DWORD limit,
                       size_t* got) {
  *got = 0;
  for (;;) {
    int piece = room < 0x10000000 ? static_cast<int>(room) : 0x10000000;
    // Reading comes before waiting, so data already there is returned even with a limit of 0. The
    // room must not be 0, because recv would then return 0 and look like a closed connection; the
    // callers check this first.
    int read = recv(made.socket, into, piece, 0);
    if (read > 0) {
      *got = static_cast<size_t>(read);
      return 0;
    }
    if (read == 0)
      return kConnectionClosed;
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK)
      return errnoFromSocket(code);
    // After a wait that succeeds, the loop reads again, measured against the same start, so
    // repeated wake-ups do not lengthen the limit.
    SystemError error = waitFor(made.socket, false, start, limit);
    if (error == ETIMEDOUT)
      return 0;
    if (error != 0)
      return error;
  }
}

// Marks the connection as good for closing alone and returns the error it was given, so that
// callers can return its result directly. From then on sendBytes and receiveBytes fail at once,
// and closeConnection sends no closing alert. The reason is cut to fit whyRoom, and nothing is
// written when that is 0.
SystemError refuse(Connection& made, SystemError error, char* why, size_t whyRoom,
                   const char* reason, const char* detail) {
  if (whyRoom > 0) {
    if (detail && *detail)
      snprintf(why, whyRoom, "%s (%s)", reason, detail);
    else
      snprintf(why, whyRoom, "%s", reason);
  }
  made.refused = true;
  return error;
}

SystemError refuseStatus(Connection& made, char* why, size_t whyRoom, const char* reason,
                         SECURITY_STATUS status) {
  char detail[16];
  // Always ten characters, such as 0x0000002a for 42, so the text and its terminator fit in 16
  // bytes.
  snprintf(detail, sizeof detail, "0x%08lx", static_cast<unsigned long>(status));
  return refuse(made, kSecureConnectionFailed, why, whyRoom, reason, detail);
}

// Every certificate of a PEM file, into a new memory store; null when the
// file has none. *error is set when the file cannot be read.
HCERTSTORE authorities(const char* caFile, SystemError* error) {
  *error = 0;
  size_t length = strlen(caFile);
  // The first call, with no output, gives only the number of wide characters; the second writes
  // them. Neither result is relied on for a terminator, so room for one is added and it is set by
  // hand.
  size_t units = wideFromUtf8(caFile, length, nullptr);
  wchar_t* path = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
  if (!path) {
    *error = ENOMEM;
    return nullptr;
  }
  wideFromUtf8(caFile, length, path);
  path[units] = L'\0';
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  free(path);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                 ? ENOENT
                 : EACCES;
    return nullptr;
  }
  // An authority's file is a few kilobytes; one of a megabyte is no CA file.
  DWORD size = GetFileSize(file, nullptr);
  char* text = size != INVALID_FILE_SIZE && size < (1u << 20)
                   ? static_cast<char*>(malloc(size + 1))
                   : nullptr;
  DWORD read = 0;
  // A short read counts as a failure, so a partly read file never yields a partial list of
  // authorities.
  bool whole = text && ReadFile(file, text, size, &read, nullptr) && read == size;
  CloseHandle(file);
  if (!whole) {
    free(text);
    *error = text ? EIO : ENOMEM;
    return nullptr;
  }
  // strstr below needs the terminator; the extra byte was allocated for it.
  text[size] = '\0';
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  int added = 0;
  const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  const char kEnd[] = "-----END CERTIFICATE-----";
  // Text outside the BEGIN and END markers is passed over, so comments between certificates do no
  // harm. A block without an END marker ends the search.
  for (char* at = strstr(text, kBegin); store && at; at = strstr(at, kBegin)) {
    char* end = strstr(at, kEnd);
    if (!end)
      break;
    // Moves past the marker but leaves out the array's terminating null: sizeof is 26 for the 25
    // characters. The block passed on then includes its whole END line.
    end += sizeof kEnd - 1;
    DWORD derSize = 0;
    DWORD pemSize = static_cast<DWORD>(end - at);
    // The first call asks for the size of the decoded bytes and the second decodes them. A block
    // that does not decode is skipped and not counted.
    if (CryptStringToBinaryA(at, pemSize, CRYPT_STRING_BASE64HEADER, nullptr, &derSize, nullptr,
                             nullptr)) {
      BYTE* der = static_cast<BYTE*>(malloc(derSize));
      if (der && CryptStringToBinaryA(at, pemSize, CRYPT_STRING_BASE64HEADER, der, &derSize,
                                      nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derSize,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        ++added;
      free(der);
    }
    // Going on from the end of this block is what makes the loop advance; searching from its start
    // would find the same block again.
    at = end;
  }
  free(text);
  // An empty store is turned into null with *error still 0, which lets verifyServer tell a file
  // without certificates from one that cannot be read.
  if (store && added == 0) {
    CertCloseStore(store, 0);
    store = nullptr;
  }
  return store;
}

// The host's bytes when it is an IPv4 or IPv6 address (4 or 16 of them
// into `address`); 0 when it is a name.
size_t hostAddress(const char* host, unsigned char* address) {
  if (inet_pton(AF_INET, host, address) == 1)
    return 4;
  if (inet_pton(AF_INET6, host, address) == 1)
    return 16;
  return 0;
}

// A UTF-16 copy of UTF-8 text, with its null; null when the memory cannot
// be had.
wchar_t* wideCopy(const char* text) {
  size_t length = strlen(text);
  size_t units = wideFromUtf8(text, length, nullptr);
  wchar_t* wide = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
  if (wide) {
    wideFromUtf8(text, length, wide);
    wide[units] = L'\0';
  }
  return wide;
}

// Whether the certificate names this address among its subject's other
// names (an address is never taken from the common name).
bool certificateHasAddress(PCCERT_CONTEXT certificate, const unsigned char* address,
                           size_t size) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION names =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!names)
    return false;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD decodedSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData,
                           names->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &decodedSize))
    return false;
  bool found = false;
  for (DWORD i = 0; i < decoded->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == size && memcmp(entry.IPAddress.pbData, address, size) == 0;
  }
  LocalFree(decoded);
  return found;
}

// What the chain's own checks found, as the policy's error codes: a chain
// that reaches no trusted authority (one whose issuer is nowhere to be
// found ends at the server's own certificate, with no root to distrust),
// a certificate out of its time, one not for a server. The chain is
// refused here on any of its errors: the system's SSL policy is asked
// about the host alone, as not every version of it fails a partial chain
// (Wine's takes one).
DWORD chainVerdict(DWORD errors) {
  if (errors == CERT_TRUST_NO_ERROR)
    return 0;
  if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
    return static_cast<DWORD>(CERT_E_EXPIRED);
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  return static_cast<DWORD>(CERT_E_CHAINING);
}

// The server's certificate: its chain must end at an authority of the
// system's (caFile null) or of caFile alone, and it must be for `host`.
SystemError verifyServer(Connection& made, const char* host, const char* caFile, char* why,
                         size_t whyRoom) {
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesW(&made.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
          SEC_E_OK ||
      !certificate)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "no certificate from the server",
                  nullptr);
  HCERTCHAINENGINE engine = nullptr;
  HCERTSTORE roots = nullptr;
  SystemError error = 0;
  if (caFile) {
    roots = authorities(caFile, &error);
    if (!roots) {
      CertFreeCertificateContext(certificate);
      if (error != 0)
        return refuse(made, error, why, whyRoom, "cannot read the CA file", strerror(error));
      return refuse(made, kSecureConnectionFailed, why, whyRoom, "no certificate in the CA file",
                    nullptr);
    }
    CERT_CHAIN_ENGINE_CONFIG config;
    memset(&config, 0, sizeof config);
    // The size of the form that has the exclusive root and no more: the
    // headers' form also has Windows 8's dwExclusiveFlags, and a chain
    // engine that knows only the shorter form (Windows 7's; Wine's) refuses
    // a size it does not know. Every later Windows takes the shorter one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) +
                    sizeof config.hExclusiveTrustedPeople;
    config.hExclusiveRoot = roots;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
      CertCloseStore(roots, 0);
      CertFreeCertificateContext(certificate);
      return refuse(made, kSecureConnectionFailed, why, whyRoom,
                    "cannot check the certificate against the CA file", nullptr);
    }
  }
  LPSTR serverUsage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara;
  memset(&chainPara, 0, sizeof chainPara);
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverUsage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificates the server sent besides its own are in its store.
  bool built = CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore,
                                       &chainPara, 0, nullptr, &chain);
  DWORD status = built ? chainVerdict(chain->TrustStatus.dwErrorStatus)
                       : static_cast<DWORD>(CERT_E_CHAINING);
  if (built && status == 0) {
    // A host given as an address is checked against the certificate's
    // addresses here, and the system's policy checks the rest: it looks for
    // a name among the certificate's names, and not every version of it
    // matches an address there (Wine's never does).
    unsigned char address[16];
    size_t addressSize = hostAddress(host, address);
    wchar_t* name = addressSize > 0 ? nullptr : wideCopy(host);
    if (addressSize > 0 || name) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
      memset(&ssl, 0, sizeof ssl);
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = name;
      CERT_CHAIN_POLICY_PARA policy;
      memset(&policy, 0, sizeof policy);
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS verdict;
      memset(&verdict, 0, sizeof verdict);
      verdict.cbSize = sizeof verdict;
      status = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict)
                   ? verdict.dwError
                   : static_cast<DWORD>(CERT_E_CHAINING);
      if (status == 0 && addressSize > 0 &&
          !certificateHasAddress(certificate, address, addressSize))
        status = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
      free(name);
    } else {
      error = ENOMEM;
    }
  }
  if (built)
    CertFreeCertificateChain(chain);
  if (engine)
    CertFreeCertificateChainEngine(engine);
  if (roots)
    CertCloseStore(roots, 0);
  CertFreeCertificateContext(certificate);
  if (error != 0)
    return refuse(made, error, why, whyRoom, "cannot check the certificate", nullptr);
  switch (status) {
    case 0:
      return 0;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return refuse(made, kSecureConnectionFailed, why, whyRoom,
                    "certificate is for another host", nullptr);
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return refuse(made, kSecureConnectionFailed, why, whyRoom, "certificate not trusted",
                    "no trusted authority signed it");
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return refuse(made, kSecureConnectionFailed, why, whyRoom, "certificate not trusted",
                    "certificate has expired");
    default:
      return refuseStatus(made, why, whyRoom, "certificate not trusted",
                          static_cast<SECURITY_STATUS>(status));
  }
}

// Sends the token a handshake step made, and frees it.
SystemError sendToken(Connection& made, SecBuffer& token) {
  SystemError error = 0;
  // A step may produce no token, and then nothing is sent. The buffer was allocated by Schannel,
  // so it goes back through FreeContextBuffer, whether or not the send worked.
  if (token.pvBuffer && token.cbBuffer > 0)
    error = sendRaw(made, static_cast<const char*>(token.pvBuffer), token.cbBuffer);
  if (token.pvBuffer)
    FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  return error;
}

// Runs the TLS handshake by feeding Schannel what the server sends and sending what Schannel
// answers, until it reports SEC_E_OK. It does not judge the certificate; verifyServer does that
// next. Bytes beyond the handshake stay in incoming for decryptRecord.
SystemError handshake(Connection& made, const wchar_t* target, char* why, size_t whyRoom) {
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
  // All reads of the handshake share this start, so a server that sends a byte now and then cannot
  // stretch them beyond the limit.
  DWORD start = GetTickCount();
  bool first = true;
  bool needMore = false;
  for (;;) {
    if (needMore) {
      // A full buffer leaves no room to read into, and receiveRaw would take a read of 0 bytes for
      // a closed connection.
      if (made.incomingUsed == made.incomingRoom)
        return refuse(made, kSecureConnectionFailed, why, whyRoom,
                      "TLS handshake failed", "a handshake message too large");
      size_t got = 0;
      SystemError error = receiveRaw(made, made.incoming + made.incomingUsed,
                                     made.incomingRoom - made.incomingUsed, start,
                                     kLongMilliseconds, &got);
      if (error == kConnectionClosed)
        return refuse(made, error, why, whyRoom,
                      "the server closed the connection during the TLS handshake", nullptr);
      if (error != 0 || got == 0)
        return refuse(made, error ? error : ETIMEDOUT, why, whyRoom,
                      "no answer to the TLS handshake", nullptr);
      made.incomingUsed += got;
    }
    // Set up anew in each round, because Schannel overwrites the types and sizes to report what it
    // did with the input.
    SecBuffer in[2];
    in[0].BufferType = SECBUFFER_TOKEN;
    in[0].pvBuffer = made.incoming;
    in[0].cbBuffer = static_cast<unsigned long>(made.incomingUsed);
    in[1].BufferType = SECBUFFER_EMPTY;
    in[1].pvBuffer = nullptr;
    in[1].cbBuffer = 0;
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1];
    out[0].BufferType = SECBUFFER_TOKEN;
    out[0].pvBuffer = nullptr;
    out[0].cbBuffer = 0;
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    unsigned long got = 0;
    // The first call has neither a context nor input and makes the client's opening message; later
    // calls continue the context that it created.
    SECURITY_STATUS status = InitializeSecurityContextW(
        &made.credentials, first ? nullptr : &made.context, const_cast<wchar_t*>(target),
        wanted, 0, 0, first ? nullptr : &inDesc, 0, &made.context, &outDesc, &got, nullptr);
    if (first)
      made.haveContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
    first = false;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // Nothing was consumed, so the bytes stay where they are and the next read is added behind
      // them.
      needMore = true;
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // Asked for a client certificate: the same step again, without one.
      if (out[0].pvBuffer)
        FreeContextBuffer(out[0].pvBuffer);
      // incoming is left untouched, so the next round offers the same bytes again without reading.
      needMore = false;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      if (out[0].pvBuffer)
        FreeContextBuffer(out[0].pvBuffer);
      return refuseStatus(made, why, whyRoom, "TLS handshake failed", status);
    }
    SystemError error = sendToken(made, out[0]);
    if (error != 0)
      return refuse(made, error, why, whyRoom, "the TLS handshake broke off", nullptr);
    // What the step did not take is the next step's, or the first record's.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
      // The leftover bytes are the last ones of the input. If 5000 bytes went in and 1200 are
      // extra, those from offset 3800 move to the front. The ranges may overlap, hence memmove.
      memmove(made.incoming, made.incoming + made.incomingUsed - in[1].cbBuffer,
              in[1].cbBuffer);
      made.incomingUsed = in[1].cbBuffer;
      needMore = false;
    } else {
      made.incomingUsed = 0;
      needMore = true;
    }
    if (status == SEC_E_OK)
      return 0;
  }
}

SystemError startTls(void*, intptr_t connection, const char* host, const char* caFile,
                     char* why, size_t whyRoom) {
  Connection& made = connectionOf(connection);
  if (whyRoom > 0)
    why[0] = '\0';
  if (made.refused || made.tlsOn)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "TLS is on already", nullptr);
  SCHANNEL_CRED wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.dwVersion = SCHANNEL_CRED_VERSION;
  // TLS 1.2: the newest this form of credentials can ask for on every
  // Windows that has it; nothing older.
  wanted.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  wanted.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                SECPKG_CRED_OUTBOUND, nullptr, &wanted, nullptr, nullptr,
                                &made.credentials, nullptr) != SEC_E_OK)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "cannot set up TLS", nullptr);
  made.haveCredentials = true;
  // Room for the largest record, for the handshake's messages as for the
  // records after it.
  made.incomingRoom = 0x10000 + 0x1000;
  made.incoming = static_cast<char*>(malloc(made.incomingRoom));
  // The name the server is asked for (SNI): none for an address.
  unsigned char address[16];
  bool byAddress = hostAddress(host, address) > 0;
  wchar_t* target = byAddress ? nullptr : wideCopy(host);
  if (!made.incoming || (!byAddress && !target)) {
    free(target);
    return refuse(made, ENOMEM, why, whyRoom, "cannot set up TLS", nullptr);
  }
  SystemError error = handshake(made, target, why, whyRoom);
  free(target);
  if (error != 0)
    return error;
  error = verifyServer(made, host, caFile, why, whyRoom);
  if (error != 0)
    return error;
  if (QueryContextAttributesW(&made.context, SECPKG_ATTR_STREAM_SIZES, &made.sizes) != SEC_E_OK)
    return refuse(made, kSecureConnectionFailed, why, whyRoom, "cannot set up TLS", nullptr);
  made.plain = static_cast<char*>(malloc(made.sizes.cbMaximumMessage));
  made.outgoing = static_cast<char*>(
      malloc(made.sizes.cbHeader + made.sizes.cbMaximumMessage + made.sizes.cbTrailer));
  if (!made.plain || !made.outgoing)
    return refuse(made, ENOMEM, why, whyRoom, "cannot set up TLS", nullptr);
  made.tlsOn = true;
  return 0;
}

// One record at a time: the plain text is copied into the record's room,
// encrypted there, sent, and the room wiped, as it may have held a secret.
SystemError sendBytes(void*, intptr_t connection, const void* bytes, size_t count) {
  Connection& made = connectionOf(connection);
  if (made.refused)
    return kSecureConnectionFailed;
  if (!made.tlsOn)
    return sendRaw(made, static_cast<const char*>(bytes), count);
  const char* next = static_cast<const char*>(bytes);
  // Kept for the wipe below, which covers the full buffer and not just the part a short record
  // used.
  size_t room = made.sizes.cbHeader + made.sizes.cbMaximumMessage + made.sizes.cbTrailer;
  while (count > 0) {
    // If cbMaximumMessage were 16384, a call with 40000 bytes would send records of 16384, 16384
    // and 7232.
    size_t piece = count < made.sizes.cbMaximumMessage ? count : made.sizes.cbMaximumMessage;
    memcpy(made.outgoing + made.sizes.cbHeader, next, piece);
    SecBuffer parts[4];
    parts[0] = {made.sizes.cbHeader, SECBUFFER_STREAM_HEADER, made.outgoing};
    parts[1] = {static_cast<unsigned long>(piece), SECBUFFER_DATA,
                made.outgoing + made.sizes.cbHeader};
    // The trailer follows the piece directly, even a short one, so that the encrypted record is
    // one unbroken run that a single send can take.
    parts[2] = {made.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                made.outgoing + made.sizes.cbHeader + piece};
    parts[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc record = {SECBUFFER_VERSION, 4, parts};
    SECURITY_STATUS status = EncryptMessage(&made.context, 0, &record, 0);
    // Encryption happens in place and sets the final length of each part, and the trailer may come
    // out shorter than its room, so the sum is taken from parts afterwards. If encryption fails,
    // nothing of this piece is sent.
    SystemError error =
        status == SEC_E_OK
            ? sendRaw(made, made.outgoing, parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer)
            : EPROTO;
    SecureZeroMemory(made.outgoing, room);
    if (error != 0)
      return error;
    next += piece;
    count -= piece;
  }
  return 0;
}

// Decrypts the first whole record among the bytes that came: 0 with its
// plain text kept (none may come of a record), EAGAIN when no whole record
// is there yet, kConnectionClosed at the server's closing alert.
SystemError decryptRecord(Connection& made) {
  SecBuffer parts[4];
  // Decryption is done in place, in incoming. Schannel fills in the other three entries to
  // describe the header, the text, the trailer and any bytes after the record.
  parts[0] = {static_cast<unsigned long>(made.incomingUsed), SECBUFFER_DATA, made.incoming};
  parts[1] = {0, SECBUFFER_EMPTY, nullptr};
  parts[2] = {0, SECBUFFER_EMPTY, nullptr};
  parts[3] = {0, SECBUFFER_EMPTY, nullptr};
  SecBufferDesc record = {SECBUFFER_VERSION, 4, parts};
  SECURITY_STATUS status = DecryptMessage(&made.context, &record, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE)
    return EAGAIN;
  if (status == SEC_I_CONTEXT_EXPIRED)
    return kConnectionClosed;
  // A renegotiation is not taken part in: IMAP servers do not ask for one.
  if (status != SEC_E_OK)
    return EPROTO;
  SecBuffer* text = nullptr;
  SecBuffer* extra = nullptr;
  // The parts are found by type, as their positions are not fixed. Without an extra part, the
  // record used up all of the input.
  for (SecBuffer& part : parts) {
    if (part.BufferType == SECBUFFER_DATA && !text)
      text = &part;
    if (part.BufferType == SECBUFFER_EXTRA && !extra)
      extra = &part;
  }
  made.plainAt = 0;
  made.plainEnd = 0;
  if (text && text->cbBuffer > 0) {
    // The text lies inside incoming, so it must be copied out before the memmove below overwrites
    // it.
    memcpy(made.plain, text->pvBuffer, text->cbBuffer);
    made.plainEnd = text->cbBuffer;
  }
  size_t left = extra ? extra->cbBuffer : 0;
  // With 3000 bytes held and 900 extra, the bytes from offset 2100 move to the front and become
  // the start of the next record.
  if (left > 0)
    memmove(made.incoming, made.incoming + made.incomingUsed - left, left);
  made.incomingUsed = left;
  return 0;
}

// Gives out at most one record's text per call, from what is left of the last record if there is
// any. A return of 0 with *got 0 means that the time ran out, or that room was 0; a closed
// connection has its own code.
SystemError receiveBytes(void*, intptr_t connection, void* into, size_t room,
                         int waitMilliseconds, size_t* got) {
  Connection& made = connectionOf(connection);
  *got = 0;
  if (made.refused)
    return kSecureConnectionFailed;
  // Without this, the plain path would ask recv for 0 bytes and report the connection as closed.
  if (room == 0)
    return 0;
  DWORD start = GetTickCount();
  // A wait of 0 still returns what has already arrived, since receiveRaw reads before it waits.
  DWORD limit = waitMilliseconds < 0 ? kLongMilliseconds : static_cast<DWORD>(waitMilliseconds);
  if (!made.tlsOn)
    return receiveRaw(made, static_cast<char*>(into), room, start, limit, got);
  for (;;) {
    if (made.plainAt < made.plainEnd) {
      size_t take = made.plainEnd - made.plainAt;
      // The rest stays for later calls: 500 bytes of text read with a room of 200 come out as 200,
      // 200 and 100.
      if (take > room)
        take = room;
      memcpy(into, made.plain + made.plainAt, take);
      made.plainAt += take;
      *got = take;
      return 0;
    }
    // Bytes already held are tried before the socket is read, as one read may bring several
    // records; waiting first could stall with a whole record in hand.
    SystemError error = made.incomingUsed > 0 ? decryptRecord(made) : EAGAIN;
    // A record may carry no text, in which case the loop goes on to the next one instead of
    // reporting an empty result.
    if (error == 0)
      continue;
    if (error != EAGAIN)
      return error;
    if (made.incomingUsed == made.incomingRoom)
      return EPROTO;
    size_t came = 0;
    error = receiveRaw(made, made.incoming + made.incomingUsed,
                       made.incomingRoom - made.incomingUsed, start, limit, &came);
    // When the time runs out, error is 0 and nothing came, so this returns 0 with *got still 0.
    // Part of a record stays in incoming, and the next call completes it.
    if (error != 0 || came == 0)
      return error;
    made.incomingUsed += came;
  }
}

// The closing alert, best effort: the connection ends either way.
void sendClosingAlert(Connection& made) {
  DWORD shutdown = SCHANNEL_SHUTDOWN;
  SecBuffer token = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
  SecBufferDesc tokenDesc = {SECBUFFER_VERSION, 1, &token};
  // This only tells Schannel to shut down; the call to InitializeSecurityContextW after it makes
  // the alert itself.
  if (ApplyControlToken(&made.context, &tokenDesc) != SEC_E_OK)
    return;
  SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
  unsigned long got = 0;
  InitializeSecurityContextW(&made.credentials, &made.context, nullptr,
                             ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM, 0, 0, nullptr, 0,
                             &made.context, &outDesc, &got, nullptr);
  // If no token was made, pvBuffer is still null and nothing is sent. The result is dropped
  // because the socket is closed next.
  sendToken(made, out);
}

// Works after any outcome of startTls, or when it was never called. The alert goes first, as it
// needs the context, the credentials and the socket; the context is deleted before the credentials
// it was made from.
void closeConnection(void*, intptr_t connection) {
  Connection& made = connectionOf(connection);
  if (made.tlsOn && !made.refused)
    sendClosingAlert(made);
  if (made.haveContext)
    DeleteSecurityContext(&made.context);
  if (made.haveCredentials)
    FreeCredentialsHandle(&made.credentials);
  // Received text may still be in the buffer. When plain is set, sizes was filled in before it, so
  // the length is right.
  if (made.plain)
    SecureZeroMemory(made.plain, made.sizes.cbMaximumMessage);
  free(made.plain);
  free(made.outgoing);
  free(made.incoming);
  closesocket(made.socket);
  free(&made);
  // Pairs with the WSAStartup in connectServer and comes last, after the final use of the socket.
  WSACleanup();
}

}  // namespace

// Returns fixed text that the caller must not free, or null for any code not listed, such as
// ENOMEM or EIO, so the result has to be tested before it is printed.
const char* networkErrorText(SystemError error) {
  switch (error) {
    case ECONNREFUSED: return "Connection refused";
    case ETIMEDOUT: return "Connection timed out";
    case ENETUNREACH: return "Network is unreachable";
    case EHOSTUNREACH: return "No route to host";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case EPROTO: return "Protocol error";
    default: return nullptr;
  }
}

// Sets these five entries and leaves the rest of platform alone. None of the five functions uses
// its first argument; the state is in the connection value.
void fillWindowsConnection(Platform& platform) {
  platform.connectServer = connectServer;
  platform.startTls = startTls;
  platform.sendBytes = sendBytes;
  platform.receiveBytes = receiveBytes;
  platform.closeConnection = closeConnection;
}

}  // namespace msgextract
