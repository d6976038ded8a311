// A message's lines as an mbox holds them (the quoting that can be undone
// exactly): each CR LF becomes LF, and a line that starts with zero or
// more '>' and then "From " gets one more '>', so that no line of a message
// passes for the separator of the next, and a reader that takes one '>'
// off such lines gets the message back. The message comes in pieces, cut
// anywhere: a CR at a piece's end and the start of a line that might be
// quoted are held over to the next piece, a few bytes at most.
#ifndef MSGEXTRACT_OUTPUT_MBOX_LINES_H
#define MSGEXTRACT_OUTPUT_MBOX_LINES_H

#include <cstddef>

namespace msgextract {

struct MboxLines {
  bool returnHeld;         // a CR ended the last piece: dropped if LF follows
  bool atLineStart;        // the line so far is '>' alone (or nothing)
  unsigned char fromHeld;  // bytes of "From " met at the line's start, held
  bool midLine;            // a byte of the line has been written, no LF yet
};

// The most mboxLines writes for a piece of length bytes, and endMboxLines.
inline size_t mboxRoomFor(size_t length) { return 2 * length + 8; }
enum { kMboxEndRoom = 8 };

void startMboxLines(MboxLines& lines);

// Writes the mbox text of the next piece of a message into out, which has
// room for mboxRoomFor(length) bytes; returns its length.
size_t mboxLines(MboxLines& lines, const unsigned char* piece, size_t length,
                 unsigned char* out);

// Writes what was held, ends the last line if the message did not, and
// adds the blank line that closes a message in the mbox; returns the length.
size_t endMboxLines(MboxLines& lines, unsigned char* out);

}  // namespace msgextract

#endif
