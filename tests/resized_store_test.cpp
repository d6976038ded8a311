// A store that grows or shrinks while the run reads it, at every read of
// the run in turn, over a chain whose walk keeps one bit per store offset.
// The store reads as it was when it was opened, cut short where it shrank:
// grown, the run is the run of the store as opened; shrunk, it ends cleanly
// and writes only the store's own bodies, some data perhaps as zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/expected_output.h"
#include "testkit/turning_chain.h"
#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// Places in the store: where the chain starts, where the store as opened
// ends inside the chain, the end of the whole store, or a number of bytes.
enum Place : size_t { kChainStart = SIZE_MAX - 2, kInsideTheChain, kWhole };

struct ResizeCase {
  const char* name;
  size_t opened;  // the whole store's bytes there when the run opens it
  size_t cutTo;   // then cut to this size (SIZE_MAX: no cut) ...
  bool grows;     // ... and given the rest of the whole store from there
};
void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }

size_t sizeAt(const TurningChainStore& s, size_t place) {
  switch (place) {
    case kChainStart: return s.chainStart;
    case kInsideTheChain: return s.openedSize;
    case kWhole: return s.whole.size();
    default: return place;
  }
}

// Sets up the memory platform for the change at read `at`.
void prepare(MemoryPlatform& memory, const TurningChainStore& s, const ResizeCase& c,
             long at) {
  size_t opened = sizeAt(s, c.opened);
  size_t cutTo = c.cutTo == SIZE_MAX ? SIZE_MAX : sizeAt(s, c.cutTo);
  memory.store.assign(s.whole.begin(), s.whole.begin() + opened);
  memory.resizeAtRead = at;
  memory.cutTo = cutTo;
  if (c.grows)
    memory.appended.assign(s.whole.begin() + std::min(opened, cutTo), s.whole.end());
}

class ResizedStore : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizedStore, ReadsAsItWasWhenOpened) {
  const ResizeCase& c = GetParam();
  const TurningChainStore s = makeTurningChainStore();
  MemoryPlatform unchanged;
  prepare(unchanged, s, c, -1);
  int unchangedStatus = runOn(unchanged);
  // 1 where the store as opened cuts the chain short.
  ASSERT_EQ(unchangedStatus, unchanged.errors.empty() ? 0 : 1);
  ASSERT_GT(unchanged.reads, 0);

  // Each read of the unchanged run is a moment the store can change at,
  // and one more: after the last.
  for (long at = 0; at <= unchanged.reads; ++at) {
    SCOPED_TRACE("change at read " + std::to_string(at));
    MemoryPlatform memory;
    prepare(memory, s, c, at);
    int status = runOn(memory);
    EXPECT_EQ(memory.sizeAtOpen, sizeAt(s, c.opened));
    EXPECT_LE(memory.furthestRead, memory.sizeAtOpen) << "read past the store as opened";
    EXPECT_EQ(memory.blocksHeld, 0);
    EXPECT_FALSE(memory.storeOpen);
    if (c.grows) {
      // The bytes the run can read are the same ones as without the change.
      EXPECT_EQ(status, unchangedStatus);
      EXPECT_EQ(memory.files, unchanged.files);
      EXPECT_EQ(memory.errors, unchanged.errors);
      EXPECT_EQ(memory.output, unchanged.output);
    } else {
      // Whole only when nothing was named; what was lost makes it 1, a
      // store cut to no index at all 2.
      EXPECT_EQ(status == 0, memory.errors.empty());
      EXPECT_TRUE(status >= 0 && status <= 2) << status;
      // Every file is the body of its slot, or of the chain (empty), with
      // zeros where the store ended too soon.
      for (const auto& [name, text] : memory.files) {
        auto body = s.bodies.find(name);
        std::string expected = body == s.bodies.end() ? "" : body->second;
        ASSERT_EQ(text.size(), expected.size()) << name;
        for (size_t i = 0; i < text.size(); ++i)
          EXPECT_TRUE(text[i] == expected[i] || text[i] == '\0') << name << " byte " << i;
      }
      bool someSteps = false;
      for (int slots = 0; slots <= 4 && !someSteps; ++slots)
        someSteps = memory.output == stepsFor(slots);
      EXPECT_TRUE(someSteps) << memory.output;
    }
    if (HasFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ResizedStore,
    testing::Values(
        ResizeCase{"GrowsFromInsideTheChain", kInsideTheChain, SIZE_MAX, true},
        ResizeCase{"GrowsFromTheChainsStart", kChainStart, SIZE_MAX, true},
        ResizeCase{"ShrinksIntoTheChain", kWhole, kInsideTheChain, false},
        ResizeCase{"ShrinksToTheChainsStart", kWhole, kChainStart, false},
        ResizeCase{"ShrinksIntoTheIndex", kWhole, 700, false},
        ResizeCase{"ShrinksToNothing", kWhole, 0, false},
        // Cut and written again: the same bytes, read before or after.
        ResizeCase{"ShrinksAndGrowsBack", kWhole, kChainStart, true}),
    [](const testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// What the store as opened gives, to the byte: the chain breaks off where
// the store ends, the other three messages come out whole.
TEST(ResizedStore, TheStoreAsOpenedGivesTheOtherMessages) {
  const TurningChainStore s = makeTurningChainStore();
  for (size_t opened : {s.chainStart, s.openedSize}) {
    MemoryPlatform memory;
    memory.store.assign(s.whole.begin(), s.whole.begin() + opened);
    EXPECT_EQ(runOn(memory), 1);  // a message lost
    EXPECT_EQ(memory.files, s.bodies);
    EXPECT_EQ(memory.errors, "msgextract: store: message 2: block header past end of store; not written\n");
    EXPECT_EQ(memory.output, stepsFor(4));
  }
  MemoryPlatform whole;
  whole.store = s.whole;
  EXPECT_EQ(runOn(whole), 0);
  std::map<std::string, std::string> files = s.bodies;
  files["2.txt"] = "";
  EXPECT_EQ(whole.files, files);
  EXPECT_EQ(whole.errors, "");
}

// A body of eight blocks that lie far apart, each in reads of its own
// (more of them than the store keeps windows, so that the second walk reads
// its headers again), in a one-message store.
struct ScatteredBody {
  StoreWriter w;
  std::vector<uint32_t> headers;
  std::vector<std::string> blocks;
  std::string body;
};

ScatteredBody scatteredBody() {
  ScatteredBody s;
  s.blocks = {"the first block;", " the second;", " a third;", " a fourth;",
              " the fifth;", " sixth;", " seventh;", " and the last."};
  for (const std::string& block : s.blocks)
    s.body += block;
  StoreWriter& w = s.w;
  w = newStore();
  uint32_t record = addRecord(w, 0);
  addIndex(w, {{record}});
  for (size_t k = 0; k < s.blocks.size(); ++k) {
    appendJunk(w, 70 * 1024);
    s.headers.push_back(addBlock(w, s.blocks[k], 0));
    if (k > 0)
      putWord(w, s.headers[k - 1] + 12, s.headers[k]);
  }
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(s.headers[0] >> (8 * i));
  return s;
}

// The store cut short at any read of the run, as far as each block's header
// or into its data. Whenever the cut comes between the walk that sizes the
// chain and the one that writes it, the file keeps the body's length, with
// zeros for what is gone, and is named as such; before it, the chain is
// damaged and no file is written.
TEST(ResizedStore, ShrinksUnderABodyOfSeveralBlocks) {
  const ScatteredBody s = scatteredBody();
  const std::vector<uint32_t>& headers = s.headers;
  const std::string& body = s.body;
  MemoryPlatform unchanged;
  unchanged.store = s.w.bytes;
  ASSERT_EQ(runOn(unchanged), 0);
  ASSERT_EQ(unchanged.files, (std::map<std::string, std::string>{{"0.txt", body}}));
  bool cutBetweenTheWalks = false;
  for (size_t k = 1; k < headers.size(); ++k) {
    for (size_t into : {size_t(0), size_t(16 + 3)}) {
      for (long at = 0; at <= unchanged.reads; ++at) {
        SCOPED_TRACE("cut into block " + std::to_string(k) + " at byte " +
                     std::to_string(into) + " at read " + std::to_string(at));
        MemoryPlatform memory;
        memory.store = s.w.bytes;
        memory.resizeAtRead = at;
        memory.cutTo = headers[k] + into;
        int status = runOn(memory);
        EXPECT_EQ(memory.blocksHeld, 0);
        auto file = memory.files.find("0.txt");
        if (file == memory.files.end()) {
          // The store's one entry leads to no message that can be read.
          EXPECT_EQ(status, 2);
          EXPECT_EQ(memory.errors,
                    "msgextract: store: message 0: block header past end of store; not written\n"
                    "msgextract: store: no message could be read: each one is damaged\n");
          continue;
        }
        EXPECT_EQ(status, memory.errors.empty() ? 0 : 1);
        const std::string& text = file->second;
        ASSERT_EQ(text.size(), body.size()) << "the file lost the body's length";
        bool zeros = false;
        for (size_t i = 0; i < text.size(); ++i) {
          EXPECT_TRUE(text[i] == body[i] || text[i] == '\0') << "byte " << i;
          zeros = zeros || text[i] != body[i];
        }
        cutBetweenTheWalks = cutBetweenTheWalks || zeros;
        EXPECT_EQ(memory.errors, zeros ? "msgextract: store: message 0 (0.txt): body data past end of store\n" : "");
      }
    }
  }
  EXPECT_TRUE(cutBetweenTheWalks);
}

// The same body, its last block's data running past the end of the store
// as opened, rewritten in place at any read of the run: the seventh block
// now leads to a copy of the last one inside the store, a byte longer. A
// run whose sizing walk met the data past the end has lost it, whatever
// the walk that writes the file then finds: its file is named, and the run
// ends with status 1, even when the rewritten store gave every byte.
TEST(ResizedStore, RewrittenUnderABodyWhoseDataRanPastTheEnd) {
  ScatteredBody s = scatteredBody();
  const std::string& body = s.body;
  const std::string copied = s.blocks.back() + "+";
  StoreWriter& w = s.w;
  w.bytes.resize(s.headers.back() + 16 + 5);  // 5 bytes of the last block's data
  std::vector<unsigned char> rewritten = w.bytes;
  uint32_t copy = s.headers.back() - 1024;  // in the junk before the last block
  for (int i = 0; i < 4; ++i) {
    rewritten[copy + 4 + i] = 0;
    rewritten[copy + 8 + i] = static_cast<unsigned char>(copied.size() >> (8 * i));
    rewritten[copy + 12 + i] = 0;
    rewritten[s.headers[6] + 12 + i] = static_cast<unsigned char>(copy >> (8 * i));
  }
  std::copy(copied.begin(), copied.end(), rewritten.begin() + copy + 16);
  const std::string pastEnd = "msgextract: store: message 0 (0.txt): body data past end of store\n";

  MemoryPlatform unchanged;
  unchanged.store = w.bytes;
  ASSERT_EQ(runOn(unchanged), 1);
  ASSERT_EQ(unchanged.errors, pastEnd);
  bool wholeAfterAll = false;
  for (long at = 0; at <= unchanged.reads; ++at) {
    SCOPED_TRACE("rewritten at read " + std::to_string(at));
    MemoryPlatform memory;
    memory.store = w.bytes;
    memory.changeAtRead = at;
    memory.changedStore = rewritten;
    StoreRequest request = {"store", "", false, false, false, kTextFiles, false};
    RunCounts counts;
    int status = runExtraction(memoryPlatform(memory), request, counts);
    EXPECT_EQ(memory.blocksHeld, 0);
    EXPECT_EQ(counts.entries, 1u);
    ASSERT_EQ(memory.files.count("0.txt"), 1u);
    const std::string& text = memory.files["0.txt"];
    if (text.size() == body.size() + 1) {
      // The sizing walk met the rewritten chain: all of it is there.
      EXPECT_EQ(text, body + "+");
      EXPECT_EQ(memory.errors, "");
      EXPECT_EQ(status, 0);
      EXPECT_EQ(counts.written, 1u);
      continue;
    }
    ASSERT_EQ(text.size(), body.size()) << "the file lost the body's length";
    bool zeros = false;
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_TRUE(text[i] == body[i] || text[i] == '\0') << "byte " << i;
      zeros = zeros || text[i] != body[i];
    }
    wholeAfterAll = wholeAfterAll || !zeros;
    EXPECT_EQ(memory.errors, pastEnd);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(counts.written, 0u);
    EXPECT_EQ(counts.damaged, 1u);
  }
  EXPECT_TRUE(wholeAfterAll) << "no rewrite came between the two walks";
}

}  // namespace
}  // namespace msgextract
