// The output of a run: where each message goes once its bytes are read.
// There are several ways out (numbered .txt or .eml files, one mbox, a
// Maildir); each is a file of its own in output/ that fills one row of
// operations (output/way_out.h), and the run calls these functions
// without knowing which it has.
//
// What every way out shares lives here: the room a message's text is
// written through, the message's first bytes kept apart from it (its
// "head", which its date and the mbox's separator are read from), and the
// folder it writes into. Each message comes as a stream of pieces and goes
// through a room of bounded size: a small file is one write, and nothing
// held grows with a message.
#ifndef MSGEXTRACT_OUTPUT_OUTPUT_H
#define MSGEXTRACT_OUTPUT_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace msgextract {

enum OutputFormat { kTextFiles, kEmlFiles, kMbox, kMaildir, kImap };

// The ways' own outcomes of a message, beside the platform's errors.
const SystemError kAlreadyThere = -40;   // the folder holds it: skipped
const SystemError kServerRefused = -41;  // refused, this message alone
const SystemError kUploadEnded = -42;    // the server takes no more

enum {
  kOutputPiece = 64 * 1024,           // translated at a time
  kOutputRoom = 2 * kOutputPiece + 64,  // a piece's text, each byte maybe doubled
  kHeadRoom = 16 * 1024,              // of a message, kept for its date and separator
  kLargeOutputPiece = 1024 * 1024,    // the same, once a file outgrows the room
  kLargeOutputRoom = 2 * kLargeOutputPiece + 64,
  kOutputNameRoom = 1024,
  kOutputFolderRoom = 4400,  // a folder's path, and a name in it
  kWayStateRoom = 2560,      // what one way out keeps of its own
};

struct OutputWay;
struct ImapSession;

struct Output {
  const Platform* platform;
  const OutputWay* way;            // the way out, and its operations
  OutputFormat format;
  const char* folder;              // as lines show it: "" for the current one;
                                   // ownFolder for the deleted messages'
                                   // folder or a Maildir
  char ownFolder[kOutputFolderRoom];
  intptr_t parent;                 // the run's folder, held by the run
  intptr_t held;                   // the folder files go into, held: parent,
                                   // or one of the output's own once entered
                                   // (enterOwnFolder); -1 until then
  bool ownHeld;                    // held is the output's own, to let go
  char place[kOutputFolderRoom];   // what lines name as where messages go:
                                   // the folder, the mbox, the Maildir
  const char* storePath;           // as the user named it
  bool forDeleted;                 // the messages marked deleted go here
  bool made;                       // its folder, Maildir or mbox is made: the
                                   // deleted messages' only at the first one
  SystemError makeError;           // why it could not be made
  intptr_t store;                  // the store's handle: never replaced
  bool replace;                    // a name in the way may be replaced
  int64_t storeTime;               // the store's modification time
  uint64_t storeSize;              // and its size
  uint32_t replaced;               // files of an earlier run replaced
  uint32_t kept;                   // messages an earlier run wrote whole, kept
  uint32_t leftovers;              // temporary files of a stopped run removed
  unsigned char* block;            // the head, then the room's text; null
                                   // until needed; the platform's
  unsigned char* room;             // block + kHeadRoom
  size_t roomSize;                 // of text: kOutputRoom, or kLargeOutputRoom
  bool growRefused;                // the larger room could not be had: the small one serves
  size_t used;                     // of the room's text
  intptr_t file;                   // the file being written, or -1
  char name[kOutputNameRoom];      // its name in `folder`
  size_t headUsed;                 // the message's first bytes, in the head
  size_t headTaken;                // how many of the last piece went there
  bool headCut;                    // more of the message came after them
  int64_t date;                    // of the message being written, once known
  bool dateKnown;
  bool measuring;                  // the first pass of a way that measures first
  bool messageCut;                 // the message ending has zeros for data
                                   // the store lacks (set before endMessage)
  ImapSession* imap;               // --imap: the run's session
  const char* imapFolder;          // and the folder, UTF-8 levels split by '/'
  // What the way out keeps of its own (its file says what); aligned for
  // any struct.
  alignas(8) unsigned char state[kWayStateRoom];
};

// Starts the output of a run on the store at storePath, open as `store`,
// into the folder held as `held` (a handle of the platform's openFolder,
// the run's to let go), which lines show as `folder`.
// Every file is made new; a name in the way is removed first only when
// `replace` is set, and never when it is the store. A way out that writes
// one place for the whole store (the mbox, the Maildir) makes it at once;
// an error here means no run. With forDeleted, it is the output of the
// messages marked deleted, made only when the first one comes: numbered
// files in folder/deleted, or STEM.deleted.mbox, or the Maildir STEM.deleted.
SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, intptr_t held, const char* storePath,
                        intptr_t store = -1, bool replace = true, bool forDeleted = false,
                        uint64_t storeSize = 0, ImapSession* imap = nullptr,
                        const char* imapFolder = nullptr);

// The message of slot `slot` begins, goes on with the bytes given, and
// ends. When `failure` (the caller's) or any write fails, endMessage
// returns the error; a file begun for the message is then removed, and a
// failed mbox is one that the run must stop writing (finishOutput then
// removes it).
SystemError beginMessage(Output& output, int32_t slot);
SystemError writeMessage(Output& output, const unsigned char* bytes, size_t count);
SystemError endMessage(Output& output, SystemError failure);

// Whether the output takes each message twice (a mail server, told its
// size first): after beginMessage, the message's pieces go through
// writeMessage once only to be counted, then measuredMessage (with the
// first pass's `failure`, as endMessage takes it) readies the second, or
// says kAlreadyThere; on any error the caller ends the message with it.
bool measuresFirst(const Output& output);
SystemError measuredMessage(Output& output, SystemError failure);

// A message that ended well and failed later: a mail server answers
// pipelined APPENDs after the messages after them have gone. Each such
// outcome is handed over once by takeLateOutcome, the oldest first (false
// when there is none); with `wait`, every answer still owed is waited for
// first, so that none is left. `error` is kServerRefused (that message
// alone, `why` says why) or kUploadEnded (not taken: the server took no
// more, or the session ended before it answered).
enum { kLateWhyRoom = 320 };
struct LateOutcome {
  int32_t slot;
  SystemError error;
  bool cut;  // it had zeros for data the store lacks (see messageCut)
  char why[kLateWhyRoom];
};
bool takeLateOutcome(Output& output, bool wait, LateOutcome* outcome);

// The reason a line gives for `error`, a failure of this output.
const char* failureReason(const Output& output, SystemError error);

// False once an output of one file for the whole store has failed: the
// run then ends, as every later message would fail alike.
bool outputGoesOn(const Output& output);

// Whether the output is one file for the whole store (the mbox): a
// failure there is the output's, not one message's or its folder's.
bool isOneFile(const Output& output);

// Whether the output's messages are inside one place (an mbox, a
// Maildir), so that a message is named "in PLACE" rather than by a file.
bool messagesInPlace(const Output& output);

// The path lines name when the output fails as a whole, and where the
// summary says its messages went: the mbox, the Maildir, or the numbered
// files' folder ("" for the current one).
const char* outputName(const Output& output);

// The path of message `slot`'s file as lines show it, or the place it
// goes into (see messagesInPlace); false when it does not fit.
bool messagePath(const Output& output, int32_t slot, char* into, size_t room);

// Ends the run's output: an output of one file takes its name when `keep`
// is set, else it is removed. Returns the error that kept it from its
// name. Releases the room and lets go the folders the output entered.
SystemError finishOutput(Output& output, bool keep);

}  // namespace msgextract

#endif
