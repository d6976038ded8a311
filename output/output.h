// The output of a run, in one of three formats:
//  - numbered text files (N.txt), every LF written as CR LF;
//  - numbered message files (N.eml), with canonical line ends;
//  - one mbox for the whole store (STEM.mbox), each message after its
//    separator line, with LF line ends and its "From " lines quoted.
// Each message comes as a stream of pieces and is written through a room of
// bounded size: a small file is one write, and nothing held grows with a
// message. A numbered file larger than the room takes a larger one, kept to
// the end of the run, so that a large body is written about 2 MiB a call;
// the mbox keeps the small room, so that a disk that fills is found within
// the message that filled it. The mbox is written under a temporary name and takes its own
// name only when the run has written all of it, so that nothing
// half-written is ever left under the mbox's name.
#ifndef MSGEXTRACT_OUTPUT_OUTPUT_H
#define MSGEXTRACT_OUTPUT_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "output/mbox_lines.h"
#include "platform/platform.h"

namespace msgextract {

enum OutputFormat { kTextFiles, kEmlFiles, kMbox, kMaildir };

enum {
  kOutputPiece = 64 * 1024,           // translated at a time
  kOutputRoom = 2 * kOutputPiece + 64,  // a piece's text, each byte maybe doubled
  kHeadRoom = 16 * 1024,              // of a message, held back for its separator
  kLargeOutputPiece = 1024 * 1024,    // the same, once a file outgrows the room
  kLargeOutputRoom = 2 * kLargeOutputPiece + 64,
  kOutputNameRoom = 1024,
  kOutputFolderRoom = 4400,  // a folder's path, and a name in it
};

struct Output {
  const Platform* platform;
  OutputFormat format;
  const char* folder;              // as lines show it: "" for the current one;
                                   // ownFolder for the deleted messages'
                                   // folder or a Maildir
  char ownFolder[kOutputFolderRoom];
  intptr_t parent;                 // the run's folder, held by the run
  intptr_t place;                  // the folder files go into: parent, or
                                   // the one of its own once entered
  char ownName[kOutputNameRoom];   // that one's name in parent, or empty
  intptr_t tmp;                    // Maildir: its tmp/ and cur/, held
  intptr_t cur;
  bool forDeleted;                 // the messages marked deleted go here
  bool made;                       // its folder, Maildir or mbox is made: the
                                   // deleted messages' only at the first one
  SystemError makeError;           // why it could not be made
  intptr_t store;                  // the store's handle: never replaced
  bool replace;                    // a name in the way may be replaced
  int64_t storeTime;               // the store's modification time
  unsigned char* room;             // kOutputRoom + kHeadRoom bytes, null until needed,
                                   // or kLargeOutputRoom once grown; the platform's
  size_t roomSize;                 // of text: kOutputRoom, or kLargeOutputRoom
  bool growRefused;                // the larger room could not be had: the small one serves
  size_t used;
  intptr_t file;
  char name[kOutputNameRoom];      // the file being written
  char mboxName[kOutputNameRoom];  // the name the mbox takes at the end
  bool mboxOpen;
  bool afterReturn;                // .eml: the last byte of the last piece was CR
  MboxLines lines;
  size_t headUsed;                 // the message's first bytes: held back for
                                   // the mbox's separator, kept for the date
  bool headWritten;
  bool headCut;                    // more of the message came after them
  int64_t date;                    // of the message being written, once known
  bool dateKnown;
  bool returnHeld;                 // Maildir: the last piece ended in CR
  uint32_t process;                // Maildir: the names' process number,
  uint32_t counter;                // a count of its messages,
  char host[256];                  // and this machine's name
  char tmpName[kOutputNameRoom];   // Maildir: the message being written, in tmp/
};

// Starts the output of a run on the store at storePath, open as `store`,
// into the folder held as `place` (a handle of the platform's openFolder),
// shown in lines as `folder`.
// Every file is made new; a name in the way is removed first only when
// `replace` is set, and never when it is the store. For an mbox, its
// temporary file is created at once; an error here means no run.
// With forDeleted, it is the output of the messages marked deleted, made
// only when the first one comes: numbered files in folder/deleted, or
// STEM.deleted.mbox, or the Maildir STEM.deleted.
SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, intptr_t place, const char* storePath,
                        intptr_t store = -1,
                        bool replace = true, bool forDeleted = false);

// The message of slot `slot` begins, goes on with the bytes given, and
// ends. When `failure` (the caller's) or any write fails, endMessage
// returns the error; a numbered file is then emptied and its name removed,
// and a failed mbox is one that the run must stop writing (finishOutput
// then removes it).
SystemError beginMessage(Output& output, int32_t slot);
SystemError writeMessage(Output& output, const unsigned char* bytes, size_t count);
SystemError endMessage(Output& output, SystemError failure);

// False once the mbox has failed: the run then ends, as every later
// message would fail alike.
inline bool outputGoesOn(const Output& output) {
  return output.format != kMbox || output.mboxOpen;
}

// The name a failure of the message being written is reported under: the
// numbered file's, or the mbox's.
const char* outputName(const Output& output);

// Ends the run's output: the mbox is written out and takes its name when
// `keep` is set, else removed. Returns the error that kept it from its name.
// Releases the room and the folders the output entered.
SystemError finishOutput(Output& output, bool keep);

// The mbox's name for the store at storePath: its stem (output/stem.h) and
// ".mbox"; false when it does not fit.
bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                 const char* separators = "/");

// The same for the mbox of the store's deleted messages: STEM.deleted.mbox.
bool deletedMboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                        const char* separators = "/");

// Whether name is a numbered file's: digits, then `extension`.
bool isNumberedName(const char* name, const char* extension);

// Whether an entry of this name in a run's folder is one that a run of
// `format` (with `deleted`: and of its deleted messages) on the store at
// storePath writes: N.txt, N.eml, the store's mbox or a temporary name of
// it, its Maildir, the folder of deleted messages.
bool isOutputName(const char* name, const char* storePath, const char* separators,
                  OutputFormat format, bool deleted);

}  // namespace msgextract

#endif
