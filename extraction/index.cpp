#include "extraction/index.h"

namespace msgextract {
namespace {

// Where the walk over the index pages stands.
struct IndexWalk {
  uint64_t page;   // offset of the page being read
  bool pageEmpty;  // no entry taken from this page yet
  bool over;
};

void startWalk(StoreFile& store, IndexWalk& walk) {
  walk.over = store.size < kIndexStartOffset + 4;  // a store with no index
  seekTo(store, kIndexStartOffset);
  walk.page = readWord(store);
  walk.pageEmpty = true;
  seekTo(store, walk.page + kIndexPageHeadSize);
}

// The next non-zero entry offset of the index, or 0 when the walk is over.
// Every page is entered at its entry 0, however long the list of the page
// before it was; an entry that cannot be read whole counts as zero, so an
// index running off the end of the store ends there.
uint32_t nextEntry(StoreFile& store, IndexWalk& walk) {
  while (!walk.over) {
    if (position(store) < walk.page + kIndexPageSize) {
      uint32_t entryOffset = readWord(store);
      skip(store, kIndexEntrySize - 4);
      if (entryOffset != 0) {
        walk.pageEmpty = false;
        return entryOffset;
      }
    }
    // The page's list is over, at a zero entry or after its 51st.
    if (walk.pageEmpty) {
      walk.over = true;
      break;
    }
    walk.page += kIndexPageSize;
    walk.pageEmpty = true;
    seekTo(store, walk.page + kIndexPageHeadSize);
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

  IndexWalk walk;
  startWalk(store, walk);
  uint32_t entries = 0;
  while (nextEntry(store, walk) != 0)
    ++entries;

  table.slots = static_cast<MessageSlot*>(
      platform.allocateZeroed(platform.context,
                              static_cast<size_t>(entries) * sizeof(MessageSlot)));
  if (!table.slots)
    return false;
  table.capacity = entries;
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
  bool rising = true;
  startWalk(store, walk);
  for (uint32_t entryOffset; (entryOffset = nextEntry(store, walk)) != 0;) {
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
  return true;
}

void releaseTable(MessageTable& table, const Platform& platform) {
  if (table.bodies.cells)
    destroyOffsetSet(table.bodies, platform);
  platform.release(platform.context, table.slots);
  table.slots = nullptr;
}

}  // namespace msgextract
