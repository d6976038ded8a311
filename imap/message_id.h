// A message's Message-ID as the "already there" check compares it, read the
// same way from a message of the store (the first bytes of it) and from
// the field a server hands back for a message of the folder: the part
// between '<' and '>' (the whole value where a sender left them out), its
// folds, spaces and comments taken out, its domain (after the last '@') in
// lower case, as mail systems take domains in any case.
#ifndef MSGEXTRACT_IMAP_MESSAGE_ID_H
#define MSGEXTRACT_IMAP_MESSAGE_ID_H

#include <cstddef>

namespace msgextract {

// The longest Message-ID taken: a longer one counts as none, on both sides
// alike, and the message is known by its date and size.
enum { kMessageIdRoom = 1000 };

// The Message-ID of the message whose head is [head, head + length) (`cut`
// when more of the message follows) into `into`, not terminated; its
// length, 0 when the message has none.
size_t messageIdOf(const unsigned char* head, size_t length, bool cut,
                   char (&into)[kMessageIdRoom]);

}  // namespace msgextract

#endif
