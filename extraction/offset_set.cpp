#include "extraction/offset_set.h"

#include <cstring>

namespace msgextract {

static size_t cellCount(const OffsetSet& set) {
  return static_cast<size_t>(set.mask) + 1;
}

// Smallest power of two above 1.5 × most: at most 3 cells per offset.
static uint64_t cellsFor(uint32_t most) {
  uint64_t wanted = static_cast<uint64_t>(most) + most / 2 + 1;
  uint64_t cells = 4;
  while (cells < wanted)
    cells *= 2;
  return cells;
}

uint64_t offsetSetBytes(uint32_t most) {
  return cellsFor(most) * sizeof(uint32_t);
}

bool createOffsetSet(OffsetSet& set, const Platform& platform, uint32_t most) {
  uint64_t cells = cellsFor(most);
  set.mask = static_cast<uint32_t>(cells - 1);
  if (cells > SIZE_MAX / sizeof(uint32_t)) {
    set.cells = nullptr;
    return false;
  }
  set.cells = static_cast<uint32_t*>(platform.allocateZeroed(
      platform.context, static_cast<size_t>(cells) * sizeof(uint32_t)));
  return set.cells != nullptr;
}

void destroyOffsetSet(OffsetSet& set, const Platform& platform) {
  platform.release(platform.context, set.cells);
  set.cells = nullptr;
}

void clearOffsetSet(OffsetSet& set) {
  memset(set.cells, 0, cellCount(set) * sizeof(uint32_t));
}

bool insertOffset(OffsetSet& set, uint32_t offset) {
  // Offsets of a store are often evenly spaced, so their low bits alone
  // would crowd a few cells: mix every bit into the cell number first.
  uint32_t mixed = offset;
  mixed ^= mixed >> 16;
  mixed *= 0x45D9F3Bu;
  mixed ^= mixed >> 16;
  uint32_t cell = mixed & set.mask;
  while (set.cells[cell] != 0) {
    if (set.cells[cell] == offset)
      return false;
    cell = (cell + 1) & set.mask;
  }
  set.cells[cell] = offset;
  return true;
}

}  // namespace msgextract
