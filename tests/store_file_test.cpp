#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store_file.h"
#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

struct OpenStore {
  MemoryPlatform memory;
  Platform platform;
  StoreFile store;
};

void openBytes(OpenStore& s, size_t size) {
  for (size_t i = 0; i < size; ++i)
    s.memory.store.push_back(static_cast<unsigned char>(i * 7 + i / 251));
  s.platform = memoryPlatform(s.memory);
  ASSERT_EQ(open(s.store, s.platform, "store"), 0);
}

struct ReadCase {
  const char* name;
  uint64_t at;
  size_t count;
  size_t delivered;
};

class StoreReads : public testing::TestWithParam<ReadCase> {};

// A read delivers the store's bytes from its offset on, up to the count
// asked, and nothing at or past the end; the position moves by what came.
TEST_P(StoreReads, DeliverWhatTheStoreHolds) {
  const ReadCase& c = GetParam();
  OpenStore s;
  openBytes(s, 100000);
  seekTo(s.store, c.at);
  std::vector<unsigned char> into(c.count + 1, 0xEE);
  ASSERT_EQ(read(s.store, into.data(), c.count), c.delivered);
  for (size_t i = 0; i < c.delivered; ++i)
    ASSERT_EQ(into[i], s.memory.store[c.at + i]) << i;
  EXPECT_EQ(into[c.delivered], 0xEE) << "wrote past what it delivered";
  EXPECT_EQ(position(s.store), c.at + c.delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Places, StoreReads,
    testing::Values(ReadCase{"start", 0, 29, 29},
                    ReadCase{"wholeStore", 0, 100000, 100000},
                    ReadCase{"largeRead", 10, 70000, 70000},
                    ReadCase{"shortAtTheEnd", 99990, 16, 10},
                    ReadCase{"largeShortAtTheEnd", 50000, 60000, 50000},
                    ReadCase{"atTheEnd", 100000, 4, 0},
                    ReadCase{"pastTheEnd", 200000, 4, 0},
                    ReadCase{"beyond32Bits", 0xFFFFFFFFull + 636, 4, 0},
                    ReadCase{"nothingAsked", 5, 0, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(StoreFile, WordsAreLittleEndianAndShortWordsAreZero) {
  OpenStore s;
  s.memory.store = {0, 0, 0x78, 0x56, 0x34, 0x12, 0xAB};
  s.platform = memoryPlatform(s.memory);
  ASSERT_EQ(open(s.store, s.platform, "store"), 0);
  seekTo(s.store, 2);
  EXPECT_EQ(readWord(s.store), 0x12345678u);
  EXPECT_EQ(readWord(s.store), 0u);  // one byte left
}

// Reads of every size at scattered and at consecutive places, through the
// read-ahead buffer and around it, always give the store's own bytes.
TEST(StoreFile, ReadAheadNeverServesStaleOrWrongBytes) {
  OpenStore s;
  openBytes(s, 300000);
  uint32_t random = 99;
  uint64_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    random = random * 1664525u + 1013904223u;
    size_t count = (random >> 4) % (i % 3 == 0 ? 20000 : 40);
    if (i % 2 == 0)
      at = (random >> 12) % 310000;  // a jump; otherwise go on from here
    seekTo(s.store, at);
    std::vector<unsigned char> into(count);
    size_t got = read(s.store, into.data(), count);
    size_t expected = at >= 300000 ? 0 : std::min<uint64_t>(count, 300000 - at);
    ASSERT_EQ(got, expected) << "read " << i;
    for (size_t j = 0; j < got; ++j)
      ASSERT_EQ(into[j], s.memory.store[at + j]) << "read " << i << " byte " << j;
    at += got;
  }
}

TEST(StoreFile, CloseReportsTheSystemsResult) {
  OpenStore s;
  openBytes(s, 10);
  s.memory.closeResult = -1;
  EXPECT_EQ(close(s.store), -1);
}

}  // namespace
}  // namespace msgextract
