// The date and time of a message as IMAP carries it (APPEND's date-time and
// FETCH's INTERNALDATE): "dd-Mon-yyyy hh:mm:ss +zzzz", in quotes. Ours are
// always written in UTC; a server's may come in any zone, and are turned
// into seconds since 1970 UTC so that they compare with ours.
#ifndef MSGEXTRACT_IMAP_DATE_TIME_H
#define MSGEXTRACT_IMAP_DATE_TIME_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// The quotes included.
enum { kImapDateTimeLength = 28 };

// Writes `date` (seconds since 1970 UTC) as a quoted date-time, not
// terminated. The syntax has four digits for the year: a date before the
// year 1 or after 9999 is written as the first or last second of them.
void formatImapDateTime(int64_t date, char (&into)[kImapDateTimeLength]);

// The same clamping, for the caller that keys a message by the date it
// gives the server.
int64_t clampImapDate(int64_t date);

// Reads a date-time without its quotes ("17-Jul-1996 02:44:25 -0700", the
// day maybe one digit after a space); false when it is not one.
bool parseImapDateTime(const unsigned char* text, size_t length, int64_t* date);

}  // namespace msgextract

#endif
