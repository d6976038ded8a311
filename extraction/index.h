// The index scan: walks the store's index pages and builds the message
// table, one slot per distinct entry offset in the order the index first
// names it.
//
// The word at offset 48 gives the first page; pages of 636 bytes follow one
// another with no link between them. A page is a 24-byte head and 51
// entries of 12 bytes, of which only the first 4 (the entry offset) mean
// anything. A page's list ends at its first zero entry or after entry 50;
// the index ends at a page whose entry 0 is zero.
#ifndef MSGEXTRACT_EXTRACTION_INDEX_H
#define MSGEXTRACT_EXTRACTION_INDEX_H

#include <cstdint>

#include "extraction/offset_set.h"
#include "store/store_file.h"

namespace msgextract {

enum {
  kIndexStartOffset = 48,
  kIndexPageSize = 636,
  kIndexPageHeadSize = 24,
  kIndexEntrySize = 12,
};

struct MessageSlot {
  uint32_t entryOffset;
  uint32_t bodyOffset;  // 0 until the slot's message has been handled
};

struct MessageTable {
  MessageSlot* slots;  // one zero-filled block of `capacity` slots
  uint32_t capacity;   // non-zero entries of the index, duplicates included
  int32_t slotCount;   // slots filled, one per distinct entry offset
  OffsetSet bodies;    // every non-zero bodyOffset recorded in a slot, once
                       // they stop rising (extraction/seen_bodies.h)
  bool bodiesRising;   // every bodyOffset recorded so far above the one before
  uint32_t lastBody;   // the last bodyOffset recorded while they rise
  const char* indexDamage;  // why no end page was found, or null
};

// The two ways an index can fail to end at its end page, as
// MessageTable::indexDamage names them.
extern const char kTooShort[];     // the store cannot even hold the index's start
extern const char kRunsPastEnd[];  // the index runs off the end of the store

// Builds the table; false when its memory cannot be had, and then there is
// no table. An index of no entries gives an empty table, not a failure.
// Either way table.indexDamage tells whether the index ended as it should,
// at a page whose entry 0 is zero, so that a file that holds no index at
// all is not taken for a store without messages.
bool scanIndex(StoreFile& store, MessageTable& table);

void releaseTable(MessageTable& table, const Platform& platform);

}  // namespace msgextract

#endif
