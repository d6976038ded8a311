/*
 * Records what a server offers by matching one capability name at a time against a fixed table,
 * then against the APPENDLIMIT= form with its number. Flags are only ever turned on here, so the
 * caller must begin with a cleared structure and call once for each name.
 */
#include "imap/capabilities.h"

#include <cstring>

namespace msgextract {
namespace {

// The text carries its own length and needs no terminator. Only its letters are raised to upper
// case, so `name` must already be in upper case to match.
bool sameCaseless(const unsigned char* text, size_t length, const char* name) {
  size_t nameLength = strlen(name);
  if (length != nameLength)
    return false;
  for (size_t k = 0; k < length; ++k) {
    unsigned char c = text[k];
    if (c >= 'a' && c <= 'z')
      c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(name[k]))
      return false;
  }
  return true;
}

}  // namespace

void noteCapability(ImapCapabilities& capabilities, const unsigned char* name, size_t length) {
  struct Flag {
    const char* name;
    bool ImapCapabilities::*flag;
  };
  static const Flag kFlags[] = {
      {"IMAP4REV1", &ImapCapabilities::imap4rev1},
      {"IMAP4REV2", &ImapCapabilities::imap4rev2},
      {"STARTTLS", &ImapCapabilities::startTls},
      {"LOGINDISABLED", &ImapCapabilities::loginDisabled},
      {"SASL-IR", &ImapCapabilities::saslIr},
      {"AUTH=PLAIN", &ImapCapabilities::authPlain},
      {"AUTH=XOAUTH2", &ImapCapabilities::authXoauth2},
      {"AUTH=OAUTHBEARER", &ImapCapabilities::authOauthBearer},
      {"LITERAL+", &ImapCapabilities::literalPlus},
      {"LITERAL-", &ImapCapabilities::literalMinus},
      {"UTF8=ACCEPT", &ImapCapabilities::utf8Accept},
      {"UTF8=ONLY", &ImapCapabilities::utf8Accept},
      {"ENABLE", &ImapCapabilities::enable},
      {"MULTIAPPEND", &ImapCapabilities::multiAppend},
      {"UIDPLUS", &ImapCapabilities::uidPlus},
  };
  for (const Flag& flag : kFlags)
    if (sameCaseless(name, length, flag.name)) {
      capabilities.*flag.flag = true;
      // IMAP4rev2 takes these into the protocol itself, listed or not.
      if (flag.flag == &ImapCapabilities::imap4rev2)
        capabilities.literalMinus = capabilities.saslIr = capabilities.enable =
            capabilities.uidPlus = true;
      return;
    }
  const size_t prefix = strlen("APPENDLIMIT=");
  // A bare "APPENDLIMIT=" is not longer than the prefix and is passed over.
  if (length > prefix && sameCaseless(name, prefix, "APPENDLIMIT=")) {
    uint64_t limit = 0;
    for (size_t k = prefix; k < length; ++k) {
      // Stopping above UINT64_MAX / 10 - 1 leaves room for one more digit of any value, so the
      // next step cannot wrap. A bad digit or too large a number leaves both limit fields as they
      // were.
      if (name[k] < '0' || name[k] > '9' || limit > UINT64_MAX / 10 - 1)
        return;
      limit = limit * 10 + (name[k] - '0');
    }
    capabilities.hasAppendLimit = true;
    capabilities.appendLimit = limit;
  }
}

}  // namespace msgextract
