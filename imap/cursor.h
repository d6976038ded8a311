// The items a response is made of, read one at a time from a whole
// response: atoms, numbers, quoted strings (their escapes undone in place),
// literals (found where the reader noted them), NIL, and any value passed
// over whole. Each returns false, and may have moved, when the item is not
// there.
#ifndef MSGEXTRACT_IMAP_CURSOR_H
#define MSGEXTRACT_IMAP_CURSOR_H

#include <cstddef>
#include <cstdint>

#include "imap/reader.h"
#include "imap/response.h"

namespace msgextract {

struct ImapCursor {
  unsigned char* text;
  size_t length;
  size_t at;
  const ImapLiteral* literals;
  size_t literalCount;
};

inline bool atEnd(const ImapCursor& c) { return c.at >= c.length; }
inline unsigned char peek(const ImapCursor& c) { return atEnd(c) ? 0 : c.text[c.at]; }

bool eat(ImapCursor& c, unsigned char byte);
// Servers put one space between items; more are taken as one.
bool eatSpace(ImapCursor& c);
bool sameCaseless(const ImapSpan& span, const char* word);
bool isImapAtomByte(unsigned char c);
ImapSpan readAtom(ImapCursor& c);
// A number of up to `most`; false when there is none or it is larger.
bool readNumber(ImapCursor& c, uint64_t most, uint64_t* value);
bool readNumber32(ImapCursor& c, uint32_t* value);
bool readQuoted(ImapCursor& c, ImapString* string);
bool readString(ImapCursor& c, ImapString* string);
// A string, NIL, or (for an astring) an atom.
bool readNString(ImapCursor& c, ImapString* string, bool atomToo);
// A section "[...]" right after a FETCH item's name.
bool skipSection(ImapCursor& c);
bool skipValue(ImapCursor& c);

}  // namespace msgextract

#endif
