#include "extraction/visited_headers.h"

#include <cstring>

namespace msgextract {
namespace {

// Beyond this the set would take more than the bits of every 32-bit offset.
const uint32_t kMostSetRoom = uint32_t(1) << 26;
const uint64_t kOffsetsOf32Bits = uint64_t(1) << 32;

void setBit(unsigned char* bits, uint32_t offset) {
  bits[offset / 8] |= static_cast<unsigned char>(1u << (offset % 8));
}

bool bitIsSet(const unsigned char* bits, uint32_t offset) {
  return (bits[offset / 8] >> (offset % 8)) & 1u;
}

// Whether offset is in stretch k of the run, which is sorted in its
// direction.
bool inStretch(const VisitedHeaders& visits, int k, uint32_t offset) {
  uint32_t low = visits.stretchStart[k];
  uint32_t high = k + 1 < visits.stretches ? visits.stretchStart[k + 1] : visits.runLength;
  bool rising = visits.stretchDirection[k] >= 0;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    uint32_t there = visits.run[middle];
    if (there == offset)
      return true;
    if ((there < offset) == rising)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

// Whether offset is in the run's stretches before stretch `before`.
bool inStretchesBefore(const VisitedHeaders& visits, int before, uint32_t offset) {
  for (int k = 0; k < before; ++k)
    if (inStretch(visits, k, offset))
      return true;
  return false;
}

// Makes room for more offsets in the run: a block twice the size, the
// offsets copied over. False when the memory cannot be had.
bool growRun(VisitedHeaders& visits, uint64_t room) {
  const Platform& platform = *visits.platform;
  uint32_t* larger = static_cast<uint32_t*>(
      platform.allocate(platform.context, static_cast<size_t>(room) * sizeof(uint32_t)));
  if (!larger)
    return false;
  memcpy(larger, visits.run, visits.runLength * sizeof(uint32_t));
  if (visits.run != visits.inPlace)
    platform.release(platform.context, visits.run);
  visits.run = larger;
  visits.runRoom = static_cast<uint32_t>(room);
  return true;
}

// Moves every offset met so far to one bit per store offset. Each of them
// held a whole header, and the store reads nothing past the size it had
// when it was opened, so each lies below that size; one that did not would
// hold no header and cannot come again, so it is left out rather than
// trusted to fit.
bool moveToBits(VisitedHeaders& visits) {
  const Platform& platform = *visits.platform;
  uint64_t offsets =
      visits.storeSize < kOffsetsOf32Bits ? visits.storeSize : kOffsetsOf32Bits;
  visits.bits = static_cast<unsigned char*>(
      platform.allocateZeroed(platform.context, static_cast<size_t>(offsets / 8 + 1)));
  if (!visits.bits)
    return false;
  for (uint32_t k = 0; k < visits.runLength; ++k)
    if (visits.run[k] < offsets)
      setBit(visits.bits, visits.run[k]);
  for (uint32_t cell = 0; visits.set.cells && cell <= visits.set.mask; ++cell)
    if (visits.set.cells[cell] != 0 && visits.set.cells[cell] < offsets)
      setBit(visits.bits, visits.set.cells[cell]);
  return true;
}

// Gives the set room for twice as many offsets, or moves everything to
// the bits when that set would be larger than the store.
bool growSet(VisitedHeaders& visits) {
  const Platform& platform = *visits.platform;
  uint32_t room = visits.setRoom == 0 ? uint32_t(kVisitsInPlace) : 2 * visits.setRoom;
  if (room > kMostSetRoom || offsetSetBytes(room) > visits.storeSize)
    return moveToBits(visits);
  OffsetSet larger;
  if (!createOffsetSet(larger, platform, room))
    return false;
  for (uint32_t cell = 0; visits.set.cells && cell <= visits.set.mask; ++cell)
    if (visits.set.cells[cell] != 0)
      insertOffset(larger, visits.set.cells[cell]);
  if (visits.set.cells)
    destroyOffsetSet(visits.set, platform);
  visits.set = larger;
  visits.setRoom = room;
  return true;
}

}  // namespace

void startVisits(VisitedHeaders& visits, const Platform& platform,
                 uint64_t storeSize, uint32_t first) {
  visits.platform = &platform;
  visits.storeSize = storeSize;
  visits.run = visits.inPlace;
  visits.run[0] = first;
  visits.runLength = 1;
  visits.runRoom = kVisitsInPlace;
  visits.stretchStart[0] = 0;
  visits.stretchDirection[0] = 0;
  visits.stretches = 1;
  visits.turned = false;
  visits.set.cells = nullptr;
  visits.setCount = 0;
  visits.setRoom = 0;
  visits.bits = nullptr;
}

void endVisits(VisitedHeaders& visits) {
  const Platform& platform = *visits.platform;
  if (visits.run != visits.inPlace)
    platform.release(platform.context, visits.run);
  visits.run = visits.inPlace;
  if (visits.set.cells)
    destroyOffsetSet(visits.set, platform);
  platform.release(platform.context, visits.bits);
  visits.bits = nullptr;
}

VisitOutcome visit(VisitedHeaders& visits, uint32_t offset) {
  if (visits.bits) {
    // An offset past the store holds no header: the walk ends there.
    if (offset >= visits.storeSize)
      return kFirstVisit;
    if (bitIsSet(visits.bits, offset))
      return kVisitedBefore;
    setBit(visits.bits, offset);
    return kFirstVisit;
  }
  if (!visits.turned) {
    int current = visits.stretches - 1;
    uint32_t last = visits.run[visits.runLength - 1];
    if (offset == last)
      return kVisitedBefore;
    // Within a stretch every offset is new; only the ones before it count.
    if (inStretchesBefore(visits, current, offset))
      return kVisitedBefore;
    int step = offset > last ? 1 : -1;
    int& direction = visits.stretchDirection[current];
    bool goesOn = direction == 0 || step == direction;
    if (goesOn || visits.stretches < kMostStretches) {
      if (visits.runLength == visits.runRoom) {
        // Only overlapping headers make a run that outgrows the store.
        uint64_t room = 2 * static_cast<uint64_t>(visits.runRoom);
        bool grown = room * sizeof(uint32_t) <= visits.storeSize
                         ? growRun(visits, room)
                         : moveToBits(visits);
        if (!grown)
          return kNoMemoryForVisits;
        if (visits.bits)
          return visit(visits, offset);
      }
      if (goesOn) {
        direction = step;
      } else {
        // A new stretch; the offset was not in the one before either.
        if (inStretch(visits, current, offset))
          return kVisitedBefore;
        visits.stretchStart[visits.stretches] = visits.runLength;
        visits.stretchDirection[visits.stretches] = 0;
        ++visits.stretches;
      }
      visits.run[visits.runLength++] = offset;
      return kFirstVisit;
    }
    visits.turned = true;
  }
  if (inStretchesBefore(visits, visits.stretches, offset))
    return kVisitedBefore;
  if (visits.setCount == visits.setRoom) {
    if (!growSet(visits))
      return kNoMemoryForVisits;
    if (visits.bits)
      return visit(visits, offset);
  }
  if (!insertOffset(visits.set, offset))
    return kVisitedBefore;
  ++visits.setCount;
  return kFirstVisit;
}

}  // namespace msgextract
