// Message extraction: one slot of the table, from its entry record through
// the chain of body blocks to the numbered output file.
//
// The entry record is 29 bytes; bytes 25 to 27 are the offset of the body's
// first block header (little-endian, 24 bits). A block is a 16-byte header
// (ignored word, mark, data length, next block; 0 ends the chain) followed
// by its data. The body is the data of the blocks in chain order.
#ifndef MSGEXTRACT_EXTRACTION_MESSAGE_H
#define MSGEXTRACT_EXTRACTION_MESSAGE_H

#include <cstdint>

#include "extraction/index.h"
#include "output/output.h"
#include "store/store_file.h"

namespace msgextract {

enum {
  kEntryRecordSize = 29,
  kBodyOffsetAt = 25,
  kBlockHeaderSize = 16,
  kSkippedMark = 508,  // on a body's first block: not to be extracted
};

enum MessageOutcome {
  kMessageWritten,   // its file holds the body
  kMessageRepeat,    // no file: the body was handled for an earlier slot
  kMessageEmpty,     // no file: the entry names no body (offset 0)
  kMessageDeleted,   // no file: the first block carries the mark
  kMessageDamaged,   // damaged store, reported; no file
  kMessageCut,       // damaged store, reported; the file has the body's
                     // length, with zeros for the data that was missing
  kMessageFailed,    // no usable file or no memory; reported
  kMessageFolderFailed,  // no file could be made or written in the folder
                         // at all, for a reason that holds for every file
                         // there (run.folderError); not reported here
  kMessageUnwritten,     // not written, as the folder takes no more files
                         // (run.writing is false); not reported here
  kMessageInterrupted,   // not written: the run was interrupted, and what
                         // was begun of it is gone; not reported here
  kMessageAlreadyThere,  // not written: the mail folder holds it already
  kMessageOutputEnded,   // not written: the output takes no more (the
                         // server ended the session); not reported here
};

// What the run has read and written so far, against the limits that keep a
// store whose blocks overlap from costing more than twice its size in
// reading, or its size in zeros written for data past its end.
struct RunBudget {
  uint64_t readSum;  // 16 per header a sizing walk read whole, and the data
                     // of each body written that lies inside the store
  uint64_t zeroSum;  // the data of each body written that lies past its end
};

// What the run carries from one message to the next.
struct MessageRun {
  RunBudget budget;
  const char* store;         // the store's name as lines show it
  Output* output;            // where an extracted message goes
  SystemError folderError;   // with kMessageFolderFailed
  bool writing;              // false once the folder takes no more files
  Output* deleted;           // where messages marked deleted go, or null
  bool marked;               // the message handled last is marked deleted
};

// Whether a file that could not be created as `name` in `folder` (held;
// -1 when it could not be had) for `error` says that no file can be
// created in the folder (no permission, a read-only or full file system,
// the folder gone), rather than something of that one name.
bool holdsForFolder(const Platform& platform, SystemError error, intptr_t folder,
                    const char* name);

// Handles slot `slot` of the table with the store positioned at the slot's
// entry record. Sets the slot's bodyOffset (unless the body was seen
// before) and writes the message to the run's output when it is extracted:
// "<slot>.txt" or "<slot>.eml" in the output's folder, or the next message
// of the mbox. Lines about it name it "message <slot> (<path>)", or
// "message <slot> (in <mbox>)".
MessageOutcome extractMessage(StoreFile& store, MessageTable& table,
                              int32_t slot, MessageRun& run);

// A message that ended well and failed later (a mail server's answer to a
// pipelined APPEND comes after later messages went): said in its line as
// it would have been at its end (kMessageFailed), or, when the output took
// no more, kMessageOutputEnded, which the run says once. False when no such
// outcome is known; with `wait`, every answer owed is waited for first.
// *marked says whether it was one of the messages marked deleted, *cut
// whether it was counted as cut (kMessageCut) rather than written.
bool takeLateMessage(const MessageRun& run, bool wait, MessageOutcome* outcome, bool* marked,
                     bool* cut);

}  // namespace msgextract

#endif
