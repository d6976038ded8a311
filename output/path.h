// Paths the run makes of a folder and a name in it.
#ifndef MSGEXTRACT_OUTPUT_PATH_H
#define MSGEXTRACT_OUTPUT_PATH_H

#include <cstddef>

namespace msgextract {

// folder, a separator unless one ends it already ("/" or "C:\"), and name,
// into `into` (room bytes); just name when folder is "" (the current
// folder). False when it does not fit; `into` then holds as much as did.
bool joinPath(const char* folder, const char* name, const char* separators, char* into,
              size_t room);

}  // namespace msgextract

#endif
