// A set of non-zero 32-bit store offsets, sized once for the most it will
// ever hold: open addressing with linear probing, 0 marking a free cell.
// It answers the two "seen before?" questions of a run (an entry offset
// already in the table, a body already extracted) in expected constant time.
#ifndef MSGEXTRACT_EXTRACTION_OFFSET_SET_H
#define MSGEXTRACT_EXTRACTION_OFFSET_SET_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace msgextract {

struct OffsetSet {
  uint32_t* cells;
  uint32_t mask;  // cell count - 1; the count is a power of two
};

// Room for `most` offsets with at least a third of the cells free; the
// cells take at most 12 bytes per offset. false when memory cannot be had.
bool createOffsetSet(OffsetSet& set, const Platform& platform, uint32_t most);
// The bytes of the cells that createOffsetSet takes for `most` offsets.
uint64_t offsetSetBytes(uint32_t most);
void destroyOffsetSet(OffsetSet& set, const Platform& platform);
void clearOffsetSet(OffsetSet& set);

// Adds offset (never 0); returns false when it was already there.
bool insertOffset(OffsetSet& set, uint32_t offset);

}  // namespace msgextract

#endif
