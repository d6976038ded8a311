// The sizing walk of a chain: its outcome, its block count and what it
// charges to the run's budget are those of a walk that remembers every
// header it visits (kept here as a plain set), on chains that end, run
// past the store, or come back on themselves after tails of many lengths,
// laid out in order or scattered, stopped by the body's length or the
// budget before, at or after the loop's first repeat. The walk itself
// takes no memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extraction/chain.h"
#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

struct Walk {
  std::string damage;  // empty when the chain is sound
  uint64_t blocks;
  uint64_t readSum;
  uint64_t bodyLength;
  uint64_t insideBytes;
};

bool operator==(const Walk& a, const Walk& b) {
  return a.damage == b.damage && a.blocks == b.blocks && a.readSum == b.readSum &&
         (!a.damage.empty() || (a.bodyLength == b.bodyLength && a.insideBytes == b.insideBytes));
}
std::ostream& operator<<(std::ostream& out, const Walk& w) {
  return out << "{'" << w.damage << "' blocks " << w.blocks << " readSum " << w.readSum
             << " length " << w.bodyLength << " inside " << w.insideBytes << "}";
}

uint32_t wordIn(const std::vector<unsigned char>& bytes, uint64_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The walk as it stood when every visited header was remembered.
Walk rememberingWalk(const std::vector<unsigned char>& bytes, uint32_t first,
                     uint64_t readBefore) {
  uint64_t size = bytes.size();
  Walk w{"", 0, readBefore, 0, 0};
  std::set<uint32_t> seen{first};
  uint64_t at = first;
  for (;;) {
    uint32_t length = wordIn(bytes, at + 8);
    uint32_t next = wordIn(bytes, at + 12);
    w.readSum += 16;
    w.bodyLength += length;
    if (at + 16 < size)
      w.insideBytes += std::min<uint64_t>(length, size - (at + 16));
    ++w.blocks;
    if (w.bodyLength > size)
      return w.damage = "body longer than store", w;
    if (w.readSum > 2 * size)
      return w.damage = kOverlapping, w;
    if (next == 0)
      return w;
    if (!seen.insert(next).second)
      return w.damage = "block chain loops", w;
    at = next;
    if (at + 16 > size)
      return w.damage = "block header past end of store", w;
  }
}

struct Sized {
  MemoryPlatform memory;
  Platform platform;
  StoreFile store;
};

// `s` is kept from one walk to the next: its store's windows are large.
Walk sizingWalk(Sized* s, const std::vector<unsigned char>& bytes, uint32_t first,
                uint64_t readBefore) {
  s->memory = MemoryPlatform();
  s->memory.store = bytes;
  s->platform = memoryPlatform(s->memory);
  EXPECT_EQ(open(s->store, s->platform, "store"), 0);
  long allocations = s->memory.allocations;
  seekTo(s->store, first);
  BlockHeader header;
  EXPECT_TRUE(readHeader(s->store, header));
  RunBudget budget{readBefore, 0};
  Chain chain;
  sizeChain(s->store, first, header, budget, chain);
  EXPECT_EQ(s->memory.allocations, allocations) << "the walk took memory";
  close(s->store);
  return Walk{chain.damage ? chain.damage : "", chain.blockCount, budget.readSum,
              chain.bodyLength, chain.insideBytes};
}

void putWordIn(std::vector<unsigned char>& bytes, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A chain of `tail` headers and then `loop` more whose last one goes back
// to the first of them (loop 0: the last header ends the chain, or names
// a header past the store). Each header with its 16 bytes of data takes a
// slot of 32 bytes after a first 64; `scattered` lays the slots out in a
// shuffled order. The header at place `longAt` claims a block as long as
// the store.
struct Rho {
  std::vector<unsigned char> bytes;
  uint32_t first;
};

Rho makeRho(uint32_t tail, uint32_t loop, bool pastEnd, bool scattered, uint64_t longAt,
            uint64_t& seed) {
  uint32_t count = tail + loop;
  std::vector<uint32_t> slot(count);
  for (uint32_t i = 0; i < count; ++i)
    slot[i] = i;
  if (scattered)
    for (uint32_t i = count; i > 1; --i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      std::swap(slot[i - 1], slot[(seed >> 33) % i]);
    }
  Rho r;
  r.bytes.assign(64 + 32 * uint64_t(count), 0x41);
  auto offset = [&slot](uint32_t place) { return 64 + 32 * slot[place]; };
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t next = i + 1 < count ? offset(i + 1) : loop ? offset(tail) : pastEnd ? 1u << 20 : 0;
    putWordIn(r.bytes, offset(i) + 4, 0);
    putWordIn(r.bytes, offset(i) + 8, i == longAt ? static_cast<uint32_t>(r.bytes.size()) : 16);
    putWordIn(r.bytes, offset(i) + 12, next);
  }
  r.first = offset(0);
  return r;
}

const uint64_t kNever = UINT64_MAX;

// Every tail and loop length up to 40, and a few far longer, in order and
// scattered; the body's length or the budget gives out nowhere, or at
// places around the loop's first repeat.
TEST(SizingWalk, AgreesWithAWalkThatRemembersEveryHeader) {
  std::vector<std::pair<uint32_t, uint32_t>> shapes;
  for (uint32_t tail = 0; tail <= 40; ++tail)
    for (uint32_t loop = 0; loop <= 40; ++loop)
      if (tail + loop > 0)
        shapes.push_back({tail, loop});
  for (auto shape : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 5000}, {5000, 1}, {3000, 2000}, {1, 4095}, {4097, 0}, {2047, 2050}})
    shapes.push_back(shape);
  uint64_t seed = 99;
  auto sized = std::make_unique<Sized>();
  for (auto [tail, loop] : shapes) {
    uint64_t repeat = tail + loop;  // the first header met again
    for (bool scattered : {false, true}) {
      for (bool pastEnd : {false, true}) {
        if (loop > 0 && pastEnd)
          continue;
        // Where a limit stops the walk, as a place in the walk.
        std::set<uint64_t> stops{kNever, 0, repeat / 2, repeat / 3, repeat - 1, repeat,
                                 repeat + 1, 2 * repeat, 3 * repeat};
        for (uint64_t stop : stops) {
          for (bool byLength : {false, true}) {
            SCOPED_TRACE("tail " + std::to_string(tail) + " loop " + std::to_string(loop) +
                         (scattered ? " scattered" : " in order") +
                         (pastEnd ? " past end" : "") + " stop at " +
                         (stop == kNever ? "never" : std::to_string(stop)) +
                         (byLength ? " by length" : " by budget"));
            // A long block can only be met within the chain's own headers.
            if (byLength && stop != kNever && stop >= repeat)
              continue;
            Rho r = makeRho(tail, loop, pastEnd, scattered, byLength ? stop : kNever, seed);
            uint64_t size = r.bytes.size();
            // The budget is exceeded as header `stop` is charged.
            uint64_t readBefore =
                byLength || stop == kNever ? 0 : 2 * size - 16 * stop;
            Walk expected = rememberingWalk(r.bytes, r.first, readBefore);
            ASSERT_EQ(sizingWalk(sized.get(), r.bytes, r.first, readBefore), expected);
          }
        }
      }
    }
  }
}

// Headers 8 bytes apart, each one's length and next block the mark and
// data length of the one after it: every header of a large store is
// visited, for a body of no bytes, until the budget gives out.
TEST(SizingWalk, HeadersEightBytesApartUseUpTheBudget) {
  auto sized = std::make_unique<Sized>();
  for (uint64_t headers : {2, 100, 4096}) {
    SCOPED_TRACE(headers);
    std::vector<unsigned char> bytes(64 + 8 * headers + 8, 0);
    for (uint64_t k = 0; k < headers; ++k)
      putWordIn(bytes, 64 + 8 * k + 12, k + 1 < headers ? 64 + 8 * (k + 1) : 0);
    for (uint64_t readBefore : {uint64_t(0), 2 * bytes.size() - 8 * headers}) {
      Walk expected = rememberingWalk(bytes, 64, readBefore);
      EXPECT_EQ(sizingWalk(sized.get(), bytes, 64, readBefore), expected);
    }
  }
}

}  // namespace
}  // namespace msgextract
