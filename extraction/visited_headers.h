// The block headers one sizing walk has visited, so that a chain which comes
// back on itself is caught at the first header it would visit a second
// time, not some way further on.
//
// Chains are mostly laid out in one direction, their blocks one after
// another or one before another, perhaps after a first block that lies
// elsewhere. While the walk goes on in one direction no offset can come
// twice within that stretch, so the offsets are only kept, in the order met,
// and looked for by halving in the few stretches before it. After a few
// turns the offsets go into an offset set that doubles as it fills. Only
// headers that overlap one another can make a walk so long that the set
// would outgrow the store; then every offset moves to one bit per store
// offset, so that no block is ever larger than the store.
#ifndef MSGEXTRACT_EXTRACTION_VISITED_HEADERS_H
#define MSGEXTRACT_EXTRACTION_VISITED_HEADERS_H

#include <cstdint>

#include "extraction/offset_set.h"
#include "platform/platform.h"

namespace msgextract {

enum { kVisitsInPlace = 16, kMostStretches = 4 };

struct VisitedHeaders {
  const Platform* platform;
  uint64_t storeSize;
  // The offsets met in the walk's first stretches, in that order.
  uint32_t* run;          // inPlace, or a block of runRoom offsets
  uint32_t runLength;
  uint32_t runRoom;
  uint32_t stretchStart[kMostStretches];  // where each stretch begins in run
  int stretchDirection[kMostStretches];   // +1 rising, -1 falling, 0 one offset
  int stretches;
  bool turned;            // too often: the rest go to the set
  uint32_t inPlace[kVisitsInPlace];
  // The offsets met after that.
  OffsetSet set;          // once set.cells is set
  uint32_t setCount;
  uint32_t setRoom;       // the most the set holds before it grows
  // Every offset met, once the set would outgrow the store.
  unsigned char* bits;
};

enum VisitOutcome { kFirstVisit, kVisitedBefore, kNoMemoryForVisits };

// Starts a walk at the header at `first` (non-zero). The walk's state stays
// in `visits`, which must not move until endVisits.
void startVisits(VisitedHeaders& visits, const Platform& platform,
                 uint64_t storeSize, uint32_t first);

// Records a visit of the header at offset (non-zero).
VisitOutcome visit(VisitedHeaders& visits, uint32_t offset);

void endVisits(VisitedHeaders& visits);

}  // namespace msgextract

#endif
