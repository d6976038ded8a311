// The fields of a message's header that the mbox's separator and the
// message's date are read from, found in the first part of the message
// that the output holds back. A line ends with an LF, a CR LF or a lone CR,
// and the header at its first empty line (in any of them) or where that
// part ends. When the part is only the
// start of a longer message ("cut"), a field whose value, folds and all,
// runs to its end may go on past it, and is taken for no field at all: a
// date that has lost its zone, or an address its end, would be read as a
// whole one, and wrong.
#ifndef MSGEXTRACT_OUTPUT_HEADER_FIELD_H
#define MSGEXTRACT_OUTPUT_HEADER_FIELD_H

#include <cstddef>

namespace msgextract {

struct HeaderField {
  const char* name;   // wanted: lower case, without its colon
  size_t nameLength;  // the rest are found
  bool found;
  // Its value, from past the colon to past its last line's end. The line
  // ends of its folds stand in it: a reader takes CR and LF for spaces.
  const char* begin;
  const char* end;
};

// Finds the first field of each name in fields[0, count), in one reading
// of the header. A name may be followed by spaces or tabs before its colon.
void findFields(const unsigned char* head, size_t length, bool cut, HeaderField* fields,
                size_t count);

// The end of the comment that opens at `at` (on a '('): comments nest, and
// a backslash takes the next byte as it is. An unclosed one runs to `end`.
const char* skipComment(const char* at, const char* end);

}  // namespace msgextract

#endif
