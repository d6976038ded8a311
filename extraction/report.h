// The command's lines on standard error, each "msgextract: SUBJECT: REASON",
// and the way they show a name the user gave.
#ifndef MSGEXTRACT_EXTRACTION_REPORT_H
#define MSGEXTRACT_EXTRACTION_REPORT_H

#include <cstddef>

#include "platform/platform.h"

namespace msgextract {

// Room for a name as shown: a path near the system's limit, quoted.
enum { kShownNameRoom = 4200 };

// Writes `name` as a line shows it into `into` (room bytes, at least 3):
// as it is, or between single quotes when it is empty or holds a blank, a
// control character or a quote, so that where the name ends is plain. A
// single quote inside is written '\''. A name too long is cut short.
void showName(const char* name, char* into, size_t room);

void report(const Platform& platform, const char* subject, const char* reason);

// "msgextract: STORE: message N (PATH): REASON", STORE as shown already
// and PATH the file the message has or would have had.
void reportMessage(const Platform& platform, const char* store, long number,
                   const char* path, const char* reason);

// "msgextract: STORE: message N: REASON; not written", for a message that
// the store's damage kept from being written at all: no file is named, as
// none was made.
void reportNotWritten(const Platform& platform, const char* store, long number,
                      const char* reason);

}  // namespace msgextract

#endif
