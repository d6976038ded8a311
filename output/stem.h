// A store's stem: the name its outputs are named after (inbox.store gives
// inbox.mbox, and the folder DIR/inbox when several stores are read).
#ifndef MSGEXTRACT_OUTPUT_STEM_H
#define MSGEXTRACT_OUTPUT_STEM_H

#include <cstddef>

namespace msgextract {

// Writes into `into` the last part of storePath after any of `separators`
// ("/", or "/\\" on Windows), without its last ".EXTENSION". A name that
// is all extension (".store") or whose stem is only dots ("..store") is
// kept whole; a part that is empty or only dots (a path ending in a
// separator, ".", "..") gives "store", so that a stem never names the
// folder it is in nor the one above. False when it does not fit in room.
bool storeStem(const char* storePath, const char* separators, char* into, size_t room);

}  // namespace msgextract

#endif
