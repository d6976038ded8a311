// The tags of our commands: "A1", "A2", ..., one number per command of a
// connection, so that a tagged response names the command it ends.
#ifndef MSGEXTRACT_IMAP_TAG_H
#define MSGEXTRACT_IMAP_TAG_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

enum { kImapTagRoom = 12 };  // "A4294967295"

// Writes the tag of command `number`, not terminated; returns its length.
size_t writeImapTag(uint32_t number, char (&into)[kImapTagRoom]);

bool isImapTag(const unsigned char* tag, size_t length, uint32_t number);

}  // namespace msgextract

#endif
