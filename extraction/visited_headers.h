// The block headers one sizing walk has visited, so that a chain which comes
// back on itself is caught at the first header it would visit a second
// time, not some way further on.
//
// Nearly every chain is short and stays in a few cells held in place. A
// longer walk moves to an offset set that doubles as it fills. Only headers
// that overlap one another can make a walk so long that the set would
// outgrow the store; the walk then moves to one bit per store offset, so
// that no block is ever larger than the store.
#ifndef MSGEXTRACT_EXTRACTION_VISITED_HEADERS_H
#define MSGEXTRACT_EXTRACTION_VISITED_HEADERS_H

#include <cstdint>

#include "extraction/offset_set.h"
#include "platform/platform.h"

namespace msgextract {

enum { kVisitsInPlace = 16 };

struct VisitedHeaders {
  const Platform* platform;
  uint64_t storeSize;
  uint32_t count;                     // offsets visited
  uint32_t inPlace[kVisitsInPlace];   // the first ones
  OffsetSet set;                      // then these, once set.cells is set
  uint32_t setRoom;                   // the most the set holds before it grows
  unsigned char* bits;                // or, once set, one bit per offset
};

enum VisitOutcome { kFirstVisit, kVisitedBefore, kNoMemoryForVisits };

// Starts a walk at the header at `first` (non-zero).
void startVisits(VisitedHeaders& visits, const Platform& platform,
                 uint64_t storeSize, uint32_t first);

// Records a visit of the header at offset (non-zero).
VisitOutcome visit(VisitedHeaders& visits, uint32_t offset);

void endVisits(VisitedHeaders& visits);

}  // namespace msgextract

#endif
