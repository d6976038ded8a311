// The line that starts each message in an mbox: "From ", the sender's
// address, a space, the message's date in the fixed form "Www Mmm dd
// hh:mm:ss yyyy" (the day of the month padded with a space) in UTC, and an
// LF. The address is taken from the message's own From: field, looked for
// in the first part of the message that the output holds back for it (a
// field that runs past that part counts as none), and is MAILER-DAEMON
// where there is none that can be read. The date is the message's
// (message_date.h): its topmost Received: field's, else its Date: field's,
// else the store's modification time. A message is never refused for its
// header.
#ifndef MSGEXTRACT_OUTPUT_SEPARATOR_H
#define MSGEXTRACT_OUTPUT_SEPARATOR_H

#include <cstddef>
#include <cstdint>

#include "output/message_date.h"

namespace msgextract {

// The longest address taken (the longest a mail address can be), and the
// room for the whole line.
enum { kMostAddress = 254, kSeparatorRoom = 5 + kMostAddress + 1 + 24 + 1 };

// Writes the separator for the message that starts with head into line
// and returns its length, LF included. `cut` when the head is only the
// message's first part and more of it follows; `date` is messageDate's for
// the same head, in seconds since 1970 UTC.
size_t separatorLine(const unsigned char* head, size_t length, bool cut, int64_t date,
                     char (&line)[kSeparatorRoom]);

}  // namespace msgextract

#endif
