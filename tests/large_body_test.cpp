// Bodies far larger than any piece the run works in: the read windows,
// the zeros written for data past the end of the store, the text handed to
// the output file. Each must come out byte for byte, while the largest
// block of memory taken and the largest piece of text appended stay the
// same whatever the body's size: nothing held may grow with a body.
#include <gtest/gtest.h>

#include <string>

#include "extraction/message.h"
#include "tests/fixtures.h"
#include "output/output.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// The most memory a run of one message may take in one block, whatever the
// body's size: the output's room grown for a file that outgrows the small
// one, larger than the body window, the largest piece a body is read in.
static_assert(size_t(kLargeOutputRoom) > size_t(kBodyRead), "the grown room is the largest block");
// The message's head is kept in the same block, apart from the text.
const size_t kMostAllocation = kHeadRoom + kLargeOutputRoom;
// A write of an output file is at most the output's room of text, grown
// for a file that outgrows the small one.
const size_t kMostAppend = kLargeOutputRoom;

struct LargeBodyCase {
  const char* name;
  size_t firstLength;   // data of the first block
  size_t middleInside;  // data of the middle block that the store holds
  size_t middleMissing; // data of the middle block past the store's end
  size_t lastLength;    // data of the last block
};

void PrintTo(const LargeBodyCase& c, std::ostream* out) { *out << c.name; }

// Bytes of every value, with line feeds where pieces meet: at the edges of
// 4 KiB, 64 KiB and 1 MiB pieces, on either side of them, at the very start
// and end, after a CR; and in between at spacings that keep changing.
std::string dataWithLineFeeds(size_t length, uint32_t seed) {
  std::string data(length, '\0');
  uint32_t state = seed;
  size_t nextFeed = 0;
  for (size_t k = 0; k < length; ++k) {
    state = state * 1664525u + 1013904223u;
    data[k] = static_cast<char>(state >> 24);
    if (data[k] == '\n')
      data[k] = 'n';
    if (k == nextFeed) {
      data[k] = '\n';
      nextFeed += 1 + (state >> 8) % 300;
    }
  }
  for (size_t piece : {size_t(4096), size_t(kReadAheadMax), size_t(kBodyRead)})
    for (size_t edge = piece; edge < length; edge += piece) {
      data[edge - 1] = '\n';
      data[edge] = '\n';
      if (edge + 2 < length) {
        data[edge + 1] = '\r';
        data[edge + 2] = '\n';
      }
    }
  if (length > 0)
    data[length - 1] = '\n';
  return data;
}

class LargeBodies : public testing::TestWithParam<LargeBodyCase> {};

TEST_P(LargeBodies, ComeOutWholeInBoundedPieces) {
  const LargeBodyCase& c = GetParam();
  std::string first = dataWithLineFeeds(c.firstLength, 1);
  std::string middle = dataWithLineFeeds(c.middleInside, 2);
  std::string last = dataWithLineFeeds(c.lastLength, 3);

  // The middle block is the store's last: its header lies inside, and its
  // data runs past the end. Junk between the blocks makes the store longer
  // than the body, as a body may not be longer than its store.
  StoreWriter w = newStore();
  uint32_t lastBlock = addBlock(w, last, 0);
  appendJunk(w, c.middleMissing + 4096);
  uint32_t firstBlock = addBlock(w, first, 0);
  addIndex(w, {{addRecord(w, firstBlock)}});
  uint32_t middleBlock = addBlock(w, middle, lastBlock);
  putWord(w, middleBlock + 8, static_cast<uint32_t>(c.middleInside + c.middleMissing));
  putWord(w, firstBlock + 12, middleBlock);

  MemoryPlatform memory;
  memory.store = w.bytes;
  // Data past the end is a loss, whatever the file holds in its place.
  EXPECT_EQ(runOn(memory), c.middleMissing ? 1 : 0);

  std::string expected =
      textOf(first + middle + std::string(c.middleMissing, '\0') + last);
  ASSERT_EQ(memory.files.count("0.txt"), 1u);
  const std::string& written = memory.files["0.txt"];
  // Compared here rather than by EXPECT_EQ, which would print megabytes.
  size_t same = 0;
  while (same < written.size() && same < expected.size() && written[same] == expected[same])
    ++same;
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_EQ(same, expected.size()) << "the file differs from byte " << same << " on";
  EXPECT_EQ(memory.errors,
            c.middleMissing ? "msgextract: store: message 0 (0.txt): body data past end of store\n" : "");
  EXPECT_LE(memory.largestAllocation, kMostAllocation);
  EXPECT_LE(memory.largestAppend, kMostAppend);
  EXPECT_EQ(memory.blocksHeld, 0);
}

const LargeBodyCase kLargeBodies[] = {
    {"oneMebibyteWithDataPastTheEndInTheMiddle", 400000, 150000, 100000, 398576},
    {"fourMebibytesWithDataPastTheEndInTheMiddle", 1600000, 600000, 400000, 1594304},
    {"fourMebibytesAllInsideTheStore", 1600000, 1000000, 0, 1594304},
    // Blocks of odd lengths, so that no piece lines up with another.
    {"oddLengthsAroundTheWindowSize", 65537, 3 * 65536 - 1, 4097, 65535},
    {"oddLengthsAroundTheBodyWindowSize", kBodyRead + 1, 2 * kBodyRead - 1, 4097,
     kBodyRead - 1},
};

INSTANTIATE_TEST_SUITE_P(
    Streamed, LargeBodies, testing::ValuesIn(kLargeBodies),
    [](const testing::TestParamInfo<LargeBodyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
