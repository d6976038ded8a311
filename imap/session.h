// One connection to the mail server for the whole run: connected, made
// secure and logged in before the first store, a folder selected (or
// made) for each store with what it holds already read, the messages
// appended one after the other, and LOGOUT after the last store.
//
// The APPENDs are pipelined: a message's command goes out without waiting
// for the answer to the ones before it (their literals need no go-ahead
// with LITERAL+), up to kImapMostInFlight unanswered at once, so that a
// distant server costs one round trip for many messages rather than one
// for each. An answer that comes after its message ended is kept for the
// output that sent it (takeImapTaken, takeImapLate); every other command
// waits for the answers still owed before its own.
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
  // APPENDs sent whole and not yet answered: enough to keep a line of
  // 100 ms busy with small messages; each costs the server a line of
  // answer, not a message held.
  kImapMostInFlight = 64,
  // Answers kept until their output takes them: those in flight when it
  // last took them, and the few sent since.
  kImapMostLate = 2 * kImapMostInFlight + 2,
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

// The outcome of one message's APPEND.
enum ImapAppendOutcome {
  kImapAppended,
  kImapMessageRefused,  // [TOOBIG], [LIMIT], a NO: this message alone
  kImapUploadEnded,     // [OVERQUOTA], BYE, the connection lost: no more
  kImapAppendInterrupted,
};

// An APPEND sent whole, its answer owed; `owner` is the output that sent
// it, `slot` its message.
struct ImapInFlight {
  uint32_t tag;
  int32_t slot;
  const void* owner;
};

// A message whose answer came after its end: kImapAppended for an OK, a
// refusal, or, when the session was lost with its answer owed,
// kImapUploadEnded.
struct ImapLate {
  int32_t slot;
  const void* owner;
  ImapAppendOutcome outcome;
  char why[kImapWhyRoom];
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
  ImapInFlight inFlight[kImapMostInFlight];  // oldest first
  size_t inFlightCount;
  ImapLate late[kImapMostLate];              // in the order they came
  size_t lateCount;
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

// Begins APPEND of a message of `size` bytes (CR LF line ends) with the
// date given: sends the command and, without LITERAL+, waits for the
// server's go-ahead, which may already be a refusal. When
// kImapMostInFlight are unanswered, it first waits for the oldest answer.
// `folder` is as the server spells it (session.folder after a select).
ImapAppendOutcome beginImapAppend(ImapSession& session, const char* folder, int64_t date,
                                  uint64_t size);
// The message's bytes, in pieces, as many in all as begun.
ImapAppendOutcome sendImapBytes(ImapSession& session, const void* bytes, size_t count);
// The end of the command: the message is sent whole, and in flight for
// `owner`'s message `slot`; answers that have come already are read, none
// waited for. kImapAppended means sent: a refusal comes through
// takeImapLate. Any other outcome is this message's own (nothing of it
// was taken).
ImapAppendOutcome endImapAppend(ImapSession& session, const void* owner, int32_t slot);

// Hands over the oldest late outcome of `owner`'s that is not an OK, or
// false when there is none (awaitImapAnswers first, for all of them). A
// session lost or ended with answers owed makes each of those
// kImapUploadEnded: the server may have taken them, and a rerun finds out.
bool takeImapLate(ImapSession& session, const void* owner, ImapLate* late);
// Hands over the oldest OK of `owner`'s, or false when there is none: the
// owner knows the message is in the folder only then.
bool takeImapTaken(ImapSession& session, const void* owner, ImapLate* late);
// Waits for every answer owed (none when the session is not open).
void awaitImapAnswers(ImapSession& session);

// Forgets whatever is in flight or late for `owner`, which ends.
void forgetImapOwner(ImapSession& session, const void* owner);

// LOGOUT when the session is open, then the connection closed and what
// the session holds released. Safe on any state.
void closeImapSession(ImapSession& session);

}  // namespace msgextract

#endif
