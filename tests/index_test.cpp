#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/index.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// The scan reads only entry offsets, so the values need not lead anywhere.
const uint32_t X = 0x1000, Y = 0x2000, Z = 0x3000;

const std::string kSound = "";
const std::string kTooShort = "store too short to hold an index";
const std::string kRunsPast = "index runs past end of store";

// The line the run gives for the index, without its subject; empty when it
// ended at its end page.
std::string damageOf(const MessageTable& table) {
  return table.indexDamage ? table.indexDamage : "";
}

struct ScanCase {
  const char* name;
  std::vector<std::vector<uint32_t>> pages;
  uint32_t capacity;             // non-zero entries, duplicates included
  std::vector<uint32_t> slots;   // distinct entry offsets in first-seen order
};

std::vector<uint32_t> fullPage(uint32_t first) {
  std::vector<uint32_t> page;
  for (uint32_t j = 0; j < 51; ++j)
    page.push_back(first + j);
  return page;
}

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Scans the platform's store into table; false when no table was obtained.
bool scan(const Platform& platform, MessageTable& table) {
  StoreFile store;
  EXPECT_EQ(open(store, platform, "store"), 0);
  bool scanned = scanIndex(store, table);
  close(store);
  return scanned;
}

class IndexScan : public testing::TestWithParam<ScanCase> {};

TEST_P(IndexScan, CollectsDistinctEntriesInFirstSeenOrder) {
  const ScanCase& c = GetParam();
  StoreWriter w = newStore();
  addIndex(w, c.pages);
  MemoryPlatform memory;
  memory.store = w.bytes;
  Platform platform = memoryPlatform(memory);
  MessageTable table;
  ASSERT_TRUE(scan(platform, table));
  EXPECT_EQ(table.capacity, c.capacity);
  EXPECT_EQ(damageOf(table), kSound);
  ASSERT_EQ(table.slotCount, static_cast<int32_t>(c.slots.size()));
  for (size_t k = 0; k < c.slots.size(); ++k) {
    EXPECT_EQ(table.slots[k].entryOffset, c.slots[k]) << "slot " << k;
    EXPECT_EQ(table.slots[k].bodyOffset, 0u);
  }
  for (uint32_t k = table.slotCount; k < table.capacity; ++k)
    EXPECT_EQ(table.slots[k].entryOffset, 0u) << "unused slot " << k;
  releaseTable(table, platform);
  EXPECT_EQ(memory.blocksHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, IndexScan,
    testing::Values(
        ScanCase{"firstEntryZero", {}, 0, {}},
        ScanCase{"onePage", {{X, Y}}, 2, {X, Y}},
        ScanCase{"duplicateOnOnePage", {{X, Y, X, Z}}, 4, {X, Y, Z}},
        // Page 1 is read from its entry 0, not from behind page 0's zero.
        ScanCase{"pageListEndsEarly", {{X}, {Y, Z}}, 3, {X, Y, Z}},
        ScanCase{"duplicateAcrossPages", {{X}, {Y}, {Z}, {X, Y}}, 5, {X, Y, Z}},
        // 51 entries end the page without a zero; the next page's head
        // (junk) is not taken for entries.
        ScanCase{"fullPageThenAnother", {fullPage(100), {X}}, 52,
                 concat(fullPage(100), {X})},
        ScanCase{"valuesDifferingInOneBit",
                 {{0x80000000u, 0x80000001u, 1, 0x00800000u, 0x80000000u}}, 5,
                 {0x80000000u, 0x80000001u, 1, 0x00800000u}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

struct ShortStoreCase {
  const char* name;
  size_t keep;        // bytes of the store kept; 0: all; 1: up to the index
  uint32_t capacity;
  std::string damage;
};

class IndexAtTheEnd : public testing::TestWithParam<ShortStoreCase> {};

// An index that runs off the end of the store ends there: an entry that
// cannot be read whole counts as zero.
TEST_P(IndexAtTheEnd, EndsAtTheEndOfTheStore) {
  const ShortStoreCase& c = GetParam();
  StoreWriter w = newStore();
  uint32_t first = addIndex(w, {{X, Y, Z}, {X + 1}}, false);
  MemoryPlatform memory;
  memory.store = w.bytes;
  if (c.keep)
    memory.store.resize(c.keep == 1 ? first : c.keep);
  Platform platform = memoryPlatform(memory);
  MessageTable table;
  ASSERT_TRUE(scan(platform, table));
  EXPECT_EQ(table.capacity, c.capacity);
  EXPECT_EQ(damageOf(table), c.damage);
  releaseTable(table, platform);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, IndexAtTheEnd,
    testing::Values(
        ShortStoreCase{"noTerminatingPage", 0, 4, kRunsPast},
        ShortStoreCase{"cutInsideSecondEntry", 52 + 24 + 12 + 2, 1, kRunsPast},
        ShortStoreCase{"cutRightAfterFirstEntry", 52 + 24 + 4, 1, kRunsPast},
        // 52 bytes, just the index word, which leads to the end: an index
        // that runs past the end, not a store too short for one.
        ShortStoreCase{"indexStartsAtTheEnd", 1, 0, kRunsPast},
        ShortStoreCase{"tooShortForIndexStart", 51, 0, kTooShort},
        ShortStoreCase{"nothing", 2, 0, kTooShort}),
    [](const testing::TestParamInfo<ShortStoreCase>& info) { return info.param.name; });

// A store being written between the two walks over its index: the second
// walk can find more entries than the first counted, for a table sized by
// that count. Its index, 120 pages far from the store's start, is longer
// than what a read window holds at the end of the first walk, so that the
// second walk reads it again; it goes from one entry a page to 51.
// Wherever the change comes, the table is never filled past its end.
TEST(IndexScan, AStoreGainingEntriesNeverFillsTheTablePastItsEnd) {
  const int pages = 120;
  std::vector<std::vector<uint32_t>> onePerPage(pages), fullPages(pages);
  for (int p = 0; p < pages; ++p) {
    fullPages[p] = fullPage(0x10000 + 51 * p);
    onePerPage[p] = {fullPages[p][0]};
  }
  StoreWriter before = newStore(), after = newStore();
  appendJunk(before, 128 * 1024);
  appendJunk(after, 128 * 1024);
  addIndex(before, onePerPage);
  addIndex(after, fullPages);
  ASSERT_EQ(before.bytes.size(), after.bytes.size());

  MemoryPlatform unchanged;
  unchanged.store = before.bytes;
  Platform platform = memoryPlatform(unchanged);
  MessageTable table;
  ASSERT_TRUE(scan(platform, table));
  ASSERT_EQ(table.capacity, static_cast<uint32_t>(pages));
  releaseTable(table, platform);

  bool secondWalkSawMore = false;
  for (long at = 0; at <= unchanged.reads; ++at) {
    SCOPED_TRACE("change at read " + std::to_string(at));
    MemoryPlatform memory;
    memory.store = before.bytes;
    memory.changedStore = after.bytes;
    memory.changeAtRead = at;
    platform = memoryPlatform(memory);
    ASSERT_TRUE(scan(platform, table));
    EXPECT_LE(static_cast<uint32_t>(table.slotCount), table.capacity);
    EXPECT_GE(table.capacity, static_cast<uint32_t>(pages));
    if (table.capacity == static_cast<uint32_t>(pages)) {
      // The first walk counted one entry a page: the table is full, from
      // whatever the second walk found.
      EXPECT_EQ(table.slotCount, pages);
      if (table.slots[1].entryOffset == fullPages[0][1])
        secondWalkSawMore = true;
    }
    for (int32_t k = 0; k < table.slotCount; ++k)
      EXPECT_NE(table.slots[k].entryOffset, 0u) << "slot " << k;
    EXPECT_EQ(damageOf(table), kSound);
    releaseTable(table, platform);
    EXPECT_EQ(memory.blocksHeld, 0);
  }
  EXPECT_TRUE(secondWalkSawMore);
}

TEST(IndexScan, NoMemoryForTheTableMeansNoTable) {
  for (long fail : {0L, 1L}) {  // the slots, then the set
    StoreWriter w = newStore();
    addIndex(w, {{X, Y}});
    MemoryPlatform memory;
    memory.store = w.bytes;
    memory.failAllocation = fail;
    Platform platform = memoryPlatform(memory);
    MessageTable table;
    EXPECT_FALSE(scan(platform, table)) << fail;
    EXPECT_EQ(memory.blocksHeld, 0) << fail;
  }
}

}  // namespace
}  // namespace msgextract
