// The line that starts each message in an mbox: "From ", the sender's
// address, a space and the date, in the fixed form "Www Mmm dd hh:mm:ss
// yyyy" (the day of the month padded with a space), in UTC, and an LF. Both
// are taken from the message's own From: and Date: fields, looked for in
// the first part of the message that the output holds back for it; an
// address or a date that is missing or cannot be read is replaced on its
// own: MAILER-DAEMON, and the first second of 1970. A message is never
// refused for its header.
#ifndef MSGEXTRACT_OUTPUT_SEPARATOR_H
#define MSGEXTRACT_OUTPUT_SEPARATOR_H

#include <cstddef>

namespace msgextract {

// The longest address taken (the longest a mail address can be), and the
// room for the whole line.
enum { kMostAddress = 254, kSeparatorRoom = 5 + kMostAddress + 1 + 24 + 1 };

// Writes the separator for the message that starts with head into line
// and returns its length, LF included.
size_t separatorLine(const unsigned char* head, size_t length,
                     char (&line)[kSeparatorRoom]);

}  // namespace msgextract

#endif
