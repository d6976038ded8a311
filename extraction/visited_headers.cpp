#include "extraction/visited_headers.h"

#include <cstring>

namespace msgextract {

void startVisits(VisitedHeaders& visits, const Platform& platform,
                 uint64_t storeSize, uint32_t first) {
  visits.platform = &platform;
  visits.storeSize = storeSize;
  visits.count = 1;
  visits.inPlace[0] = first;
  visits.set.cells = nullptr;
  visits.setRoom = 0;
  visits.bits = nullptr;
}

void endVisits(VisitedHeaders& visits) {
  const Platform& platform = *visits.platform;
  if (visits.set.cells)
    destroyOffsetSet(visits.set, platform);
  platform.release(platform.context, visits.bits);
  visits.bits = nullptr;
}

// Beyond this the set would take more than the bits of every 32-bit offset.
const uint32_t kMostSetRoom = uint32_t(1) << 26;
const uint64_t kOffsetsOf32Bits = uint64_t(1) << 32;

static void setBit(unsigned char* bits, uint32_t offset) {
  bits[offset / 8] |= static_cast<unsigned char>(1u << (offset % 8));
}

// Moves what the walk has visited so far into a larger home: a set for
// twice as many offsets, or the bits when that set would be larger than
// the store. False when the memory cannot be had.
static bool grow(VisitedHeaders& visits) {
  const Platform& platform = *visits.platform;
  uint32_t room = visits.setRoom == 0 ? 4 * kVisitsInPlace : 2 * visits.setRoom;
  OffsetSet larger;
  larger.cells = nullptr;
  bool fits = room <= kMostSetRoom && offsetSetBytes(room) <= visits.storeSize;
  if (fits && !createOffsetSet(larger, platform, room))
    return false;
  if (!fits) {
    // Header offsets are 32-bit: no bit is needed beyond 2^32.
    uint64_t offsets = visits.storeSize < kOffsetsOf32Bits ? visits.storeSize : kOffsetsOf32Bits;
    size_t bytes = static_cast<size_t>(offsets / 8 + 1);
    visits.bits = static_cast<unsigned char*>(
        platform.allocateZeroed(platform.context, bytes));
    if (!visits.bits)
      return false;
  }
  // Every offset visited so far held a whole header, so it lies below the
  // store's size and has its bit.
  if (visits.setRoom == 0) {
    for (uint32_t offset : visits.inPlace) {
      if (fits)
        insertOffset(larger, offset);
      else
        setBit(visits.bits, offset);
    }
  } else {
    for (uint32_t cell = 0; cell <= visits.set.mask; ++cell) {
      uint32_t offset = visits.set.cells[cell];
      if (offset == 0)
        continue;
      if (fits)
        insertOffset(larger, offset);
      else
        setBit(visits.bits, offset);
    }
    destroyOffsetSet(visits.set, platform);
  }
  visits.set = larger;
  visits.setRoom = fits ? room : 0;
  return true;
}

VisitOutcome visit(VisitedHeaders& visits, uint32_t offset) {
  if (visits.bits) {
    // An offset past the store holds no header: the walk ends there.
    if (offset >= visits.storeSize)
      return kFirstVisit;
    unsigned char bit = static_cast<unsigned char>(1u << (offset % 8));
    if (visits.bits[offset / 8] & bit)
      return kVisitedBefore;
    visits.bits[offset / 8] |= bit;
    return kFirstVisit;
  }
  if (!visits.set.cells) {
    for (uint32_t k = 0; k < visits.count; ++k)
      if (visits.inPlace[k] == offset)
        return kVisitedBefore;
    if (visits.count < kVisitsInPlace) {
      visits.inPlace[visits.count++] = offset;
      return kFirstVisit;
    }
    if (!grow(visits))
      return kNoMemoryForVisits;
    return visit(visits, offset);  // in its new home, which has room
  }
  if (!insertOffset(visits.set, offset))
    return kVisitedBefore;
  if (++visits.count == visits.setRoom && !grow(visits))
    return kNoMemoryForVisits;
  return kFirstVisit;
}

}  // namespace msgextract
