#include "extraction/index.h"

namespace msgextract {

const char kTooShort[] = "store too short to hold an index";
const char kRunsPastEnd[] = "index runs past end of store";

namespace {
const size_t kEntriesPerPage = (kIndexPageSize - kIndexPageHeadSize) / kIndexEntrySize;

// Where the walk over the index pages stands. Each page's entries are read
// in one piece, not word by word: the walk runs twice over every entry.
struct IndexWalk {
  uint64_t page;     // offset of the page being read
  size_t next;       // the entry of the page to look at next
  size_t readable;   // entries of the page that could be read whole
  bool pageEmpty;    // no entry taken from this page yet
  bool over;
  const char* damage;  // why the index could not be read to its end page
  unsigned char entries[kIndexPageSize - kIndexPageHeadSize];
};

void readPage(StoreFile& store, IndexWalk& walk) {
  seekTo(store, walk.page + kIndexPageHeadSize);
  size_t got = read(store, walk.entries, sizeof walk.entries);
  // Only the first 4 bytes of an entry count: the last entry of a page cut
  // short by the end of the store may still be whole.
  walk.readable = got >= 4 ? (got - 4) / kIndexEntrySize + 1 : 0;
  walk.next = 0;
  walk.pageEmpty = true;
}

void startWalk(StoreFile& store, IndexWalk& walk) {
  walk.over = store.size < kIndexStartOffset + 4;
  walk.damage = walk.over ? kTooShort : nullptr;
  seekTo(store, kIndexStartOffset);
  walk.page = readWord(store);
  readPage(store, walk);
}

// The next non-zero entry offset of the index, or 0 when the walk is over.
// Every page is entered at its entry 0, however long the list of the page
// before it was; an entry that cannot be read whole counts as zero, so an
// index running off the end of the store ends there.
uint32_t nextEntry(StoreFile& store, IndexWalk& walk) {
  while (!walk.over) {
    if (walk.next < walk.readable) {
      uint32_t entryOffset =
          wordAt(walk.entries + walk.next * kIndexEntrySize);
      ++walk.next;
      if (entryOffset != 0) {
        walk.pageEmpty = false;
        return entryOffset;
      }
    } else if (walk.readable < kEntriesPerPage) {
      // The list runs into the end of the store: there is no end page.
      walk.damage = kRunsPastEnd;
    }
    // The page's list is over, at a zero entry or after its 51st.
    if (walk.pageEmpty) {
      walk.over = true;
      break;
    }
    walk.page += kIndexPageSize;
    readPage(store, walk);
  }
  return 0;
}

}  // namespace

bool scanIndex(StoreFile& store, MessageTable& table) {
  const Platform& platform = *store.platform;
  table.slots = nullptr;
  table.capacity = 0;
  table.slotCount = 0;
  table.bodies.cells = nullptr;
  table.bodiesRising = true;
  table.lastBody = 0;

  IndexWalk walk;
  startWalk(store, walk);
  // Slot numbers are signed 32-bit: no table holds more slots than that.
  uint32_t entries = 0;
  while (entries < INT32_MAX && nextEntry(store, walk) != 0)
    ++entries;
  table.indexDamage = walk.damage;

  // A 32-bit process cannot even address a table of 2^29 slots or more,
  // which an index of 2 GiB can ask for.
  if (static_cast<uint64_t>(entries) * sizeof(MessageSlot) > SIZE_MAX)
    return false;
  table.slots = static_cast<MessageSlot*>(
      platform.allocateZeroed(platform.context,
                              static_cast<size_t>(entries) * sizeof(MessageSlot)));
  if (!table.slots)
    return false;
  table.capacity = entries;
  if (entries == 0)
    return true;  // nothing to collect, nothing to extract
  // One set serves twice: first for the entry offsets of this scan, then,
  // emptied, for the body offsets of the run.
  if (!createOffsetSet(table.bodies, platform, entries)) {
    releaseTable(table, platform);
    return false;
  }

  // While the entry offsets rise, as they do in a store whose records were
  // appended in index order, each one lies above every slot filled so far
  // and so is new: the set is filled only from the first one that does not
  // rise. Until then its pages are not even touched.
  //
  // The second walk reads the index again, and a store that is being written
  // meanwhile may now hold more entries than the first walk counted: the
  // walk stops when the table is full. Of an unchanged store that is the
  // last entry anyway.
  bool rising = true;
  startWalk(store, walk);
  for (uint32_t entryOffset; table.slotCount < static_cast<int64_t>(entries) &&
                             (entryOffset = nextEntry(store, walk)) != 0;) {
    if (rising) {
      if (table.slotCount == 0 ||
          entryOffset > table.slots[table.slotCount - 1].entryOffset) {
        table.slots[table.slotCount++].entryOffset = entryOffset;
        continue;
      }
      rising = false;
      for (int32_t k = 0; k < table.slotCount; ++k)
        insertOffset(table.bodies, table.slots[k].entryOffset);
    }
    if (insertOffset(table.bodies, entryOffset))
      table.slots[table.slotCount++].entryOffset = entryOffset;
  }
  if (!rising)
    clearOffsetSet(table.bodies);
  // The store may have changed since the first walk.
  if (!table.indexDamage)
    table.indexDamage = walk.damage;
  return true;
}

void releaseTable(MessageTable& table, const Platform& platform) {
  if (table.bodies.cells)
    destroyOffsetSet(table.bodies, platform);
  platform.release(platform.context, table.slots);
  table.slots = nullptr;
}

}  // namespace msgextract
