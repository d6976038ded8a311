// One connection to the mail server for the whole run: connected, made
// secure and logged in before the first store, a folder selected (or
// made) for each store with what it holds already read, the messages
// appended one after the other, and LOGOUT after the last store.
//
// Every wait goes through the platform's receiveBytes, so an interrupt
// ends it; every fault leaves one reason in `why` for the caller's line.
#ifndef MSGEXTRACT_IMAP_SESSION_H
#define MSGEXTRACT_IMAP_SESSION_H

#include <cstddef>
#include <cstdint>

#include "imap/capabilities.h"
#include "imap/known_messages.h"
#include "imap/reader.h"
#include "imap/response.h"
#include "imap/url.h"
#include "platform/platform.h"

namespace msgextract {

enum {
  kImapWhyRoom = 320,
  kImapInputRoom = 16 * 1024,
  kImapCommandRoom = 3 * 1024 + 256,  // a folder's name, spelt out, and the rest
  kImapPlaceRoom = 2 * kImapFolderRoom + kImapHostRoom + 16,
  kImapSecretRoom = 4096,             // a password, or an OAuth token
};

// Where the password or the token comes from.
struct ImapLogin {
  const char* passwordCommand;  // --password-command, or null
  const char* oauth2Command;    // --oauth2-command, or null
  const char* caFile;           // --ca-file, or null
};

enum ImapSessionState {
  kImapSessionOpen,     // logged in: folders may be selected
  kImapSessionRefused,  // no connection, no TLS, no login: why says so
  kImapSessionLost,     // it was open, and ended: BYE, or the connection cut
  kImapSessionInterrupted,
};

struct ImapSession {
  const Platform* platform;
  ImapUrl url;
  intptr_t connection;  // -1 when none
  ImapSessionState state;
  ImapCapabilities capabilities;
  bool utf8;            // UTF8=ACCEPT is enabled
  char delimiter;       // the server's, from LIST; 0 when it has none
  uint32_t tag;         // the last command's number
  ImapReader reader;
  unsigned char* readerRoom;  // the platform's, kImapReaderRoom
  unsigned char input[kImapInputRoom];  // received, not yet read
  size_t inputAt;
  size_t inputLength;
  char command[kImapCommandRoom];
  // The folder selected, as the server spells it, and as lines name it
  // ("imaps://HOST/FOLDER").
  char folder[kImapFolderRoom * 3];
  char place[kImapPlaceRoom];
  uint32_t exists;      // messages in it, from SELECT
  KnownMessages known;  // what it holds
  bool collecting;      // FETCH responses go into `known`
  bool knownNoMemory;
  bool full;            // [OVERQUOTA]: the account takes no more this run
  char why[kImapWhyRoom];
};

// Connects, turns to TLS (at once, or with STARTTLS, which the server must
// offer), logs in and learns the delimiter. The password or token is read
// here, sent, and wiped. kImapSessionOpen, else the reason in `why`.
ImapSessionState openImapSession(ImapSession& session, const Platform& platform,
                                 const ImapUrl& url, const ImapLogin& login);

// Selects the folder given as UTF-8 levels separated by '/', making it
// when it is not there, and reads what it holds into `known` (the caller
// may take the set over and start the session's anew). False with `why`
// set.
bool selectImapFolder(ImapSession& session, const char* folder);

// The outcome of one message's APPEND.
enum ImapAppendOutcome {
  kImapAppended,
  kImapMessageRefused,  // [TOOBIG], [LIMIT], a NO: this message alone
  kImapUploadEnded,     // [OVERQUOTA], BYE, the connection lost: no more
  kImapAppendInterrupted,
};

// Begins APPEND of a message of `size` bytes (CR LF line ends) with the
// date given: sends the command and, without LITERAL+, waits for the
// server's go-ahead, which may already be a refusal.
// `folder` is as the server spells it (session.folder after a select).
ImapAppendOutcome beginImapAppend(ImapSession& session, const char* folder, int64_t date,
                                  uint64_t size);
// The message's bytes, in pieces, as many in all as begun.
ImapAppendOutcome sendImapBytes(ImapSession& session, const void* bytes, size_t count);
// The end of the command, and the server's answer to it.
ImapAppendOutcome endImapAppend(ImapSession& session);

// LOGOUT when the session is open, then the connection closed and what
// the session holds released. Safe on any state.
void closeImapSession(ImapSession& session);

}  // namespace msgextract

#endif
