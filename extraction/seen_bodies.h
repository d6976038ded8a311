// The seen test of message extraction: whether a body offset was recorded
// by an earlier slot.
#ifndef MSGEXTRACT_EXTRACTION_SEEN_BODIES_H
#define MSGEXTRACT_EXTRACTION_SEEN_BODIES_H

#include <cstdint>

#include "extraction/index.h"

namespace msgextract {

// Slot `slot` is about to record bodyOffset (never 0): true when no earlier
// slot recorded it, false when one did. The slots are handled in order, and
// slot j < slot holds what it recorded, 0 for nothing.
bool isNewBody(MessageTable& table, int32_t slot, uint32_t bodyOffset);

}  // namespace msgextract

#endif
