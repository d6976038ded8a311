/*
 * Feeds the same offsets to the offset set and to a std::set, comparing what each insert reports.
 * Each test has its own memory platform, through which the set allocates, so block sizes and leaks
 * show and a failure can be forced. Creation must succeed before any insert.
 */
#include <gtest/gtest.h>

#include <set>

#include "extraction/offset_set.h"
#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

struct SetCase {
  const char* name;
  uint32_t most;
  uint32_t first;
  uint32_t stride;  // 0: pseudo-random offsets
};

class OffsetSets : public testing::TestWithParam<SetCase> {};

// Filled to the most it was sized for, with every offset offered twice, the
// set agrees with a plain std::set and stays within 12 bytes per offset.
TEST_P(OffsetSets, AgreesWithAPlainSetWhenFull) {
  const SetCase& c = GetParam();
  MemoryPlatform memory;
  Platform platform = memoryPlatform(memory);
  OffsetSet set;
  ASSERT_TRUE(createOffsetSet(set, platform, c.most));
  // Bounds the largest single block: 1365 offsets may take 16396 bytes.
  EXPECT_LE(memory.largestAllocation, 12u * (c.most ? c.most : 1) + 16);

  std::set<uint32_t> model;
  uint32_t random = 12345;
  // Counts distinct offsets, not tries: a duplicate leaves the model's size alone, so the set
  // never holds more than most.
  for (uint32_t i = 0; model.size() < c.most; ++i) {
    uint32_t offset;
    if (c.stride) {
      offset = c.first + (i / 2) * c.stride;  // each offset twice in a row
    } else {
      random = random * 1664525u + 1013904223u;
      // Gives 1 to 4 * most + 1, never 0, narrow enough for repeats by chance.
      offset = (random >> 8) % (4 * c.most + 1) + 1;
    }
    bool added = model.insert(offset).second;
    EXPECT_EQ(insertOffset(set, offset), added) << offset;
  }
  destroyOffsetSet(set, platform);
  EXPECT_EQ(memory.blocksHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OffsetSets,
    testing::Values(SetCase{"one", 1, 7, 1},
                    SetCase{"evenlySpacedPages", 5000, 100, 4096},
                    SetCase{"highOffsets", 1000, 0xFFFF0000u, 16},
                    SetCase{"random", 20000, 0, 0},
                    SetCase{"notAPowerOfTwo", 1365, 1, 3}),
    [](const testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST(OffsetSet, ClearingForgetsEverything) {
  MemoryPlatform memory;
  Platform platform = memoryPlatform(memory);
  OffsetSet set;
  ASSERT_TRUE(createOffsetSet(set, platform, 10));
  EXPECT_TRUE(insertOffset(set, 42));
  clearOffsetSet(set);
  // True only if clearing dropped 42; the next insert shows duplicates are still caught.
  EXPECT_TRUE(insertOffset(set, 42));
  EXPECT_FALSE(insertOffset(set, 42));
  destroyOffsetSet(set, platform);
}

TEST(OffsetSet, NoMemoryIsAFailedCreate) {
  MemoryPlatform memory;
  // Allocations count from 0, so the first one fails.
  memory.failAllocation = 0;
  Platform platform = memoryPlatform(memory);
  OffsetSet set;
  EXPECT_FALSE(createOffsetSet(set, platform, 10));
}

}  // namespace
}  // namespace msgextract
