// What a response from the server says, read from the whole response that
// the reader hands over: a tagged OK/NO/BAD ending a command, an untagged
// status (OK/NO/BAD/BYE/PREAUTH) or piece of data, or a continuation "+".
// Only what the appending needs is read out (CAPABILITY, ENABLED, LIST,
// EXISTS, FETCH's UID, INTERNALDATE, RFC822.SIZE and header fields);
// other data is passed over, unknown response codes are kept by name.
#ifndef MSGEXTRACT_IMAP_RESPONSE_H
#define MSGEXTRACT_IMAP_RESPONSE_H

#include <cstddef>
#include <cstdint>

#include "imap/capabilities.h"
#include "imap/reader.h"

namespace msgextract {

struct ImapSpan {
  const unsigned char* bytes;
  size_t length;
};

// A string of a response: an atom, a quoted string (its escapes undone), a
// literal, or NIL. A literal the reader did not hold has its size and no
// bytes.
struct ImapString {
  const unsigned char* bytes;
  size_t length;
  uint64_t size;
  bool nil;
  bool held;
};

enum ImapResponseKind { kImapTagged, kImapUntagged, kImapContinuation };

enum ImapState { kImapNoState, kImapOk, kImapNo, kImapBad, kImapBye, kImapPreauth };

enum ImapData {
  kImapStatusData,  // the response is a state (OK, NO, BAD, BYE, PREAUTH)
  kImapCapabilityData,
  kImapEnabledData,
  kImapListData,
  kImapExistsData,
  kImapFetchData,
  kImapOtherData,   // passed over; dataName says which
};

enum ImapCodeKind {
  kImapCodeNone,
  kImapCodeOther,  // code.name says which
  kImapCodeAlert,
  kImapCodeAlreadyExists,
  kImapCodeAppendUid,
  kImapCodeAuthenticationFailed,
  kImapCodeAuthorizationFailed,
  kImapCodeBadCharset,
  kImapCodeCannot,
  kImapCodeCapability,
  kImapCodeClientBug,
  kImapCodeContactAdmin,
  kImapCodeCopyUid,
  kImapCodeCorruption,
  kImapCodeExpired,
  kImapCodeExpungeIssued,
  kImapCodeInUse,
  kImapCodeLimit,
  kImapCodeNonExistent,
  kImapCodeNoPerm,
  kImapCodeOverQuota,
  kImapCodeParse,
  kImapCodePermanentFlags,
  kImapCodePrivacyRequired,
  kImapCodeReadOnly,
  kImapCodeReadWrite,
  kImapCodeServerBug,
  kImapCodeTooBig,
  kImapCodeTryCreate,
  kImapCodeUidNext,
  kImapCodeUidNotSticky,
  kImapCodeUidValidity,
  kImapCodeUnavailable,
};

struct ImapCode {
  ImapCodeKind kind;
  ImapSpan name;
  ImapSpan arguments;  // as they stand between the name and the ']'
  // APPENDUID's: the folder's UIDVALIDITY and the first UID given.
  uint32_t uidValidity;
  uint32_t uid;
};

// A LIST response's flags.
enum ImapListFlag : uint32_t {
  kImapListNoSelect = 1u << 0,
  kImapListNonExistent = 1u << 1,
  kImapListNoInferiors = 1u << 2,
  kImapListHasChildren = 1u << 3,
  kImapListHasNoChildren = 1u << 4,
};

struct ImapList {
  uint32_t flags;
  char delimiter;  // 0 for NIL: the server has no levels
  ImapString name;  // as the server spells it (modified UTF-7, or UTF-8)
};

struct ImapFetch {
  uint32_t sequence;
  bool hasUid;
  uint32_t uid;
  bool hasInternalDate;
  int64_t internalDate;  // seconds since 1970 UTC
  bool hasSize;
  uint64_t size;
  bool hasHeader;        // a BODY[HEADER.FIELDS ...] item
  ImapString header;
};

struct ImapResponse {
  ImapResponseKind kind;
  ImapSpan tag;          // a tagged response's
  ImapState state;
  ImapData data;
  ImapSpan dataName;
  ImapCode code;
  ImapSpan text;         // the human-readable text (after any code)
  uint32_t number;       // EXISTS's count
  bool hasCapabilities;  // CAPABILITY data, or a [CAPABILITY] code
  ImapCapabilities capabilities;
  bool utf8Enabled;      // ENABLED named UTF8=ACCEPT
  ImapList list;
  ImapFetch fetch;
};

// Null, or why the response is not one (a fault of the server's: the
// connection is given up).
const char* parseImapResponse(const ImapResponseText& text, ImapResponse* response);

}  // namespace msgextract

#endif
