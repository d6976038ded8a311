// The headers a sizing walk has visited: the first offset met a second time
// is found at once, whichever home the offsets are kept in (the ordered run
// of a chain laid out in one direction, the set after it turns, one bit per
// store offset once the set would outgrow the store), and no block is ever
// larger than the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "extraction/visited_headers.h"
#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

// Visits the offsets in turn; the place of the first one visited before, or
// -1. Checks that no block was larger than the store and none is left.
long firstRevisit(const std::vector<uint32_t>& offsets, uint64_t storeSize,
                  MemoryPlatform& memory) {
  Platform platform = memoryPlatform(memory);
  VisitedHeaders visits;
  startVisits(visits, platform, storeSize, offsets[0]);
  long found = -1;
  for (size_t k = 1; k < offsets.size() && found < 0; ++k) {
    VisitOutcome outcome = visit(visits, offsets[k]);
    EXPECT_NE(outcome, kNoMemoryForVisits);
    if (outcome == kVisitedBefore)
      found = static_cast<long>(k);
  }
  endVisits(visits);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_LE(memory.largestAllocation, storeSize);
  return found;
}

// The same, worked out plainly.
long plainFirstRevisit(const std::vector<uint32_t>& offsets) {
  std::set<uint32_t> seen;
  for (size_t k = 0; k < offsets.size(); ++k)
    if (!seen.insert(offsets[k]).second)
      return static_cast<long>(k);
  return -1;
}

std::vector<uint32_t> stepping(uint32_t from, int step, int count) {
  std::vector<uint32_t> offsets;
  for (int k = 0; k < count; ++k)
    offsets.push_back(static_cast<uint32_t>(from + step * k));
  return offsets;
}

std::vector<uint32_t> then(std::vector<uint32_t> offsets, const std::vector<uint32_t>& more) {
  offsets.insert(offsets.end(), more.begin(), more.end());
  return offsets;
}

struct VisitCase {
  const char* name;
  std::vector<uint32_t> offsets;
  uint64_t storeSize;
  long revisit;  // where the first offset met again stands, or -1
};
void PrintTo(const VisitCase& c, std::ostream* out) { *out << c.name; }

class Visits : public testing::TestWithParam<VisitCase> {};

TEST_P(Visits, FindTheFirstOffsetMetAgain) {
  MemoryPlatform memory;
  EXPECT_EQ(firstRevisit(GetParam().offsets, GetParam().storeSize, memory),
            GetParam().revisit);
}

const uint64_t kLarge = 1u << 24;

INSTANTIATE_TEST_SUITE_P(
    Shapes, Visits,
    testing::Values(
        VisitCase{"selfLoop", {500, 500}, kLarge, 1},
        VisitCase{"risingNeverComesBack", stepping(100, 16, 5000), kLarge, -1},
        VisitCase{"fallingNeverComesBack", stepping(90000, -16, 5000), kLarge, -1},
        VisitCase{"risingThenBackToTheMiddle",
                  then(stepping(100, 16, 1000), {100 + 16 * 437}), kLarge, 1000},
        VisitCase{"fallingThenBackToTheFirst",
                  then(stepping(90000, -16, 1000), {90000}), kLarge, 1000},
        VisitCase{"turnsOnNewOffsetsThenBackToOneOfThem",
                  then(then(stepping(1000, 16, 40), stepping(999, -1, 40)), {980}),
                  kLarge, 80},
        VisitCase{"turnsThenBackToTheRun",
                  then(then(stepping(1000, 16, 40), stepping(999, -1, 40)), {1000 + 16 * 39}),
                  kLarge, 80},
        // A falling first stretch, three more that each turn, and a fifth
        // turn that sends the rest to the set: the first stretch must
        // still be searched falling.
        VisitCase{"fourStretchesThenBackIntoTheFirst",
                  then(stepping(5000, -16, 5), {6000, 5990, 7000, 6990, 8000, 7990, 9000, 4968}),
                  kLarge, 12},
        VisitCase{"fourStretchesThenBackIntoTheLast",
                  then(stepping(5000, -16, 5), {6000, 5990, 7000, 6990, 8000, 7990, 7980, 9000,
                                                7990}),
                  kLarge, 13},
        VisitCase{"turnsAtOnceAndBackOnlyAfterTheSetGrew",
                  then(then({5000, 4000}, stepping(4100, 3, 300)), {4100 + 3 * 17}),
                  kLarge, 302},
        // Overlapping headers, one byte apart: the run, then the set, would
        // outgrow a store of 2,000 bytes.
        VisitCase{"runOutgrowsASmallStore", then(stepping(10, 1, 1900), {1000}), 2000, 1900},
        VisitCase{"setOutgrowsASmallStore",
                  then(then({1990, 5}, stepping(6, 1, 1900)), {1990}), 2000, 1902}),
    [](const testing::TestParamInfo<VisitCase>& info) { return std::string(info.param.name); });

// Walks of every shape the random sequences take: few or many offsets, in a
// small or a large range, so that every home is used and left.
TEST(Visits, AgreeWithAPlainSetOnRandomWalks) {
  uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  };
  for (int round = 0; round < 400; ++round) {
    uint32_t range = round % 2 ? 3000 : 1u << 20;
    size_t length = 2 + next() % (round % 3 ? 40 : 3000);
    std::vector<uint32_t> offsets;
    uint32_t at = 1 + next() % range;
    for (size_t k = 0; k < length; ++k) {
      offsets.push_back(at);
      // Mostly one step on in one direction, now and then a jump.
      at = next() % 8 ? at + 1 + next() % 64 : 1 + next() % range;
    }
    MemoryPlatform memory;
    EXPECT_EQ(firstRevisit(offsets, range + 64, memory), plainFirstRevisit(offsets))
        << "round " << round;
  }
}

TEST(Visits, NoMemoryIsSaidAndNothingIsLeftHeld) {
  // A long rising stretch, three short ones, then a set's worth: seven
  // allocations in all, each of them failed in turn.
  for (long failing = 0; failing < 7; ++failing) {
    MemoryPlatform memory;
    memory.failAllocation = failing;
    Platform platform = memoryPlatform(memory);
    VisitedHeaders visits;
    std::vector<uint32_t> offsets =
        then(then(stepping(100, 16, 100), {50, 60, 55, 57, 56, 58}), stepping(20000, -1, 90));
    startVisits(visits, platform, kLarge, offsets[0]);
    bool noMemory = false;
    for (size_t k = 1; k < offsets.size() && !noMemory; ++k)
      noMemory = visit(visits, offsets[k]) == kNoMemoryForVisits;
    endVisits(visits);
    EXPECT_TRUE(noMemory) << "allocation " << failing;
    EXPECT_EQ(memory.blocksHeld, 0) << "allocation " << failing;
  }
}

}  // namespace
}  // namespace msgextract
