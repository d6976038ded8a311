// The SASL mechanisms a login may take, each with its one message from the
// client: PLAIN (RFC 4616) with a password, XOAUTH2 and OAUTHBEARER
// (RFC 7628) with an OAuth 2.0 access token. Each is written straight into
// base64, so the secret is never laid out in a buffer of ours.
#ifndef MSGEXTRACT_IMAP_SASL_H
#define MSGEXTRACT_IMAP_SASL_H

#include <cstdint>

#include "imap/base64.h"

namespace msgextract {

enum ImapSasl { kSaslPlain, kSaslXoauth2, kSaslOauthBearer };

struct SaslCredentials {
  const char* user;
  const char* secret;  // the password, or the access token
  const char* host;    // the server's, as connected to (OAUTHBEARER names it)
  uint16_t port;
};

// The name AUTHENTICATE gives the mechanism.
const char* saslName(ImapSasl mechanism);

// Adds the client's message, unencoded, to an encoder.
void addSaslMessage(Base64Writer& writer, ImapSasl mechanism, const SaslCredentials& credentials);

// What answers a further "+" challenge once the message has been sent: a
// token that was not taken brings one with the server's reasons, and the
// exchange must end before the server says NO. PLAIN has no such step, and
// "*" cancels it. Written as a line of its own, CR LF included.
const char* saslChallengeReply(ImapSasl mechanism);

}  // namespace msgextract

#endif
