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

enum OutputFormat { kTextFiles, kEmlFiles, kMbox };

enum {
  kOutputPiece = 64 * 1024,           // translated at a time
  kOutputRoom = 2 * kOutputPiece + 64,  // a piece's text, each byte maybe doubled
  kHeadRoom = 16 * 1024,              // of a message, held back for its separator
  kLargeOutputPiece = 1024 * 1024,    // the same, once a file outgrows the room
  kLargeOutputRoom = 2 * kLargeOutputPiece + 64,
  kOutputNameRoom = 1024,
};

struct Output {
  const Platform* platform;
  OutputFormat format;
  const char* folder;              // "" for the current one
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
  size_t headUsed;                 // mbox: the message's first bytes, held back
  bool headWritten;
  int64_t storeTime;               // the store's modification time, seconds since 1970
                                   // UTC: the date of a message whose head gives none
};

// Starts the output of a run on the store at storePath. For an mbox, its
// temporary file is created at once; an error here means no run.
SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, const char* storePath);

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
// Releases the room.
SystemError finishOutput(Output& output, bool keep);

// The mbox's name for the store at storePath: its file name without the
// folder and the last extension, and ".mbox"; false when it does not fit.
bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom]);

}  // namespace msgextract

#endif
