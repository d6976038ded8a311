#include <gtest/gtest.h>

#include <cstring>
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

// Bodies laid out one after another, each one's blocks in an order of its
// own, as a store written message by message has them, some reached a few
// bytes past where the last read ended and some just before it: walking
// them gives the store's bytes and reads the store in reads that grow to
// the largest window, rather than starting again from the smallest at
// nearly every body.
TEST(StoreFile, BodiesLaidOutInOrderAreReadInLargeReads) {
  OpenStore s;
  const size_t size = 4 << 20;
  openBytes(s, size);
  uint32_t random = 7;
  uint64_t at = 0;
  while (true) {
    random = random * 1664525u + 1013904223u;
    uint64_t span = 48 + (random >> 8) % 6000;
    if (at + span > size)
      break;
    // Three blocks, the middle one or the last first.
    uint64_t cuts[4] = {at, at + span / 3, at + 2 * span / 3, at + span};
    int order[3] = {1, 0, 2};
    if (random & 1) {
      order[0] = 2;
      order[2] = 1;
    }
    for (int block : order) {
      seekTo(s.store, cuts[block]);
      unsigned char header[16];
      ASSERT_EQ(read(s.store, header, sizeof header), sizeof header);
      ASSERT_EQ(memcmp(header, &s.memory.store[cuts[block]], sizeof header), 0) << cuts[block];
      uint64_t left = cuts[block + 1] - cuts[block] - sizeof header;
      while (left > 0) {
        const unsigned char* bytes;
        uint64_t from = position(s.store);
        size_t got = view(s.store, &bytes, static_cast<size_t>(left), left);
        ASSERT_GT(got, 0u);
        ASSERT_EQ(memcmp(bytes, &s.memory.store[from], got), 0) << from;
        left -= got;
      }
    }
    at += span;
  }
  // The store once in the largest reads, and a quarter more at most for
  // the bodies that straddle a read's end further back than a window keeps
  // (restarting at each body that does not follow on exactly took 60%
  // more, and going on without keeping the last bytes twice as many).
  EXPECT_LE(s.memory.reads, long(size / kReadAheadMax + size / kReadAheadMax / 4));
}

TEST(StoreFile, CloseReportsTheSystemsResult) {
  OpenStore s;
  openBytes(s, 10);
  s.memory.closeResult = -1;
  EXPECT_EQ(close(s.store), -1);
}

}  // namespace
}  // namespace msgextract
