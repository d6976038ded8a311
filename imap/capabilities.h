// What a server says it can do, from its CAPABILITY response or the
// [CAPABILITY ...] code of its greeting or of a login: only what this
// command makes use of is kept.
#ifndef MSGEXTRACT_IMAP_CAPABILITIES_H
#define MSGEXTRACT_IMAP_CAPABILITIES_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

struct ImapCapabilities {
  bool imap4rev1;
  bool imap4rev2;
  bool startTls;
  bool loginDisabled;
  bool saslIr;           // an initial response on the AUTHENTICATE line
  bool authPlain;
  bool authXoauth2;
  bool authOauthBearer;
  bool literalPlus;      // {n+} of any size
  bool literalMinus;     // {n+} up to 4096 bytes
  bool utf8Accept;
  bool enable;
  bool multiAppend;
  bool uidPlus;          // APPENDUID
  bool hasAppendLimit;
  uint64_t appendLimit;  // the largest message APPEND takes, when it says
};

// Notes one capability's name (case does not matter); unknown ones are
// passed over. "APPENDLIMIT" without a value is a limit per folder: none
// for the server as a whole.
void noteCapability(ImapCapabilities& capabilities, const unsigned char* name, size_t length);

}  // namespace msgextract

#endif
