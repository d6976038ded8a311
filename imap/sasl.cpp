/*
 * Builds the single message a client sends to log in with PLAIN, XOAUTH2 or OAUTHBEARER, feeding
 * it field by field to an encoder that the caller owns. One mechanism value ties the functions
 * together: it picks the announced name, the layout of the message and the line that answers a
 * later challenge, so a login must pass the same value to each.
 */
#include "imap/sasl.h"

#include <cstring>

namespace msgextract {
namespace {

void addText(Base64Writer& writer, const char* text) { addBase64(writer, text, strlen(text)); }

// A name in the GS2 header, where ',' and '=' stand as "=2C" and "=3D"
// (RFC 5801).
void addSaslName(Base64Writer& writer, const char* name) {
  // The user "a,b=c" comes out as "a=2Cb=3Dc"; a bare comma would end the field early.
  for (const char* at = name; *at; ++at) {
    if (*at == ',')
      addText(writer, "=2C");
    else if (*at == '=')
      addText(writer, "=3D");
    else
      addBase64(writer, at, 1);
  }
}

}  // namespace

const char* saslName(ImapSasl mechanism) {
  switch (mechanism) {
    case kSaslPlain: return "PLAIN";
    case kSaslXoauth2: return "XOAUTH2";
    case kSaslOauthBearer: return "OAUTHBEARER";
  }
  return "PLAIN";
}

void addSaslMessage(Base64Writer& writer, ImapSasl mechanism, const SaslCredentials& credentials) {
  const char kSeparator = 1;  // ^A, between XOAUTH2's and OAUTHBEARER's pairs
  switch (mechanism) {
    case kSaslPlain:
      // No authorisation identity: the user acts as itself.
      addBase64(writer, "", 1);
      addText(writer, credentials.user);
      // The separator is a zero byte, given with its length because addText measures with strlen
      // and would add nothing.
      addBase64(writer, "", 1);
      addText(writer, credentials.secret);
      return;
    case kSaslXoauth2:
      addText(writer, "user=");
      addText(writer, credentials.user);
      addBase64(writer, &kSeparator, 1);
      addText(writer, "auth=Bearer ");
      addText(writer, credentials.secret);
      addBase64(writer, &kSeparator, 1);
      // The first ^A closes the last pair, the second ends the message.
      addBase64(writer, &kSeparator, 1);
      return;
    case kSaslOauthBearer: {
      addText(writer, "n,a=");
      addSaslName(writer, credentials.user);
      addText(writer, ",");
      addBase64(writer, &kSeparator, 1);
      addText(writer, "host=");
      addText(writer, credentials.host);
      addBase64(writer, &kSeparator, 1);
      char port[8];
      size_t length = 0;
      char digits[5];
      uint16_t value = credentials.port;
      // Digits come out lowest first: 993 is collected as 3, 9, 9 and turned round below. Port 0
      // still gives one digit, and 65535 fills the array.
      do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
      } while (value > 0);
      for (size_t k = 0; k < length; ++k)
        port[k] = digits[length - 1 - k];
      addText(writer, "port=");
      addBase64(writer, port, length);
      addBase64(writer, &kSeparator, 1);
      addText(writer, "auth=Bearer ");
      addText(writer, credentials.secret);
      addBase64(writer, &kSeparator, 1);
      addBase64(writer, &kSeparator, 1);
      return;
    }
  }
}

const char* saslChallengeReply(ImapSasl mechanism) {
  switch (mechanism) {
    case kSaslPlain: return "*\r\n";
    case kSaslXoauth2: return "\r\n";
    case kSaslOauthBearer: return "AQ==\r\n";  // a lone ^A, RFC 7628 3.2.3
  }
  return "*\r\n";
}

}  // namespace msgextract
