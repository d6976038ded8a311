#include "testkit/turning_chain.h"

#include "testkit/store_writer.h"

namespace msgextract {

namespace {

// The command reads the index word at 48 first, with 4 KiB of read-ahead; a
// chain that starts where that read-ahead ends is read by going on with it,
// twice as far, 8 KiB, after the messages before it were written. That
// reach holds the whole chain, so a writer who appends between those
// messages and the chain puts all of it within one read.
const uint32_t kChainStart = 48 + 4096;
// Ten headers side by side, visited low, high, low, ...: four stretches
// that turn, so the walk keeps every later header in a set.
const uint32_t kTurns[] = {0, 9, 1, 8, 2, 7, 3, 6, 4};
// Then headers 8 bytes apart, each one's next word the mark word of the
// next: 600 of them, more than the set holds before it would outgrow a
// store of 4 to 8 KiB and moves to one bit per store offset.
const uint32_t kCloseHeaders = 600;
const uint32_t kCloseStart = kChainStart + 10 * 16;
// The store as opened ends inside them, 100 headers on.
const uint32_t kOpenedSize = kCloseStart + 8 * 100;

}  // namespace

TurningChainStore makeTurningChainStore() {
  TurningChainStore s;
  StoreWriter w = newStore();
  const char* texts[] = {"first", "second", nullptr, "last"};
  std::vector<uint32_t> entries;
  for (int k = 0; k < 4; ++k) {
    uint32_t body = texts[k] ? addBody(w, {texts[k]}) : kChainStart;
    entries.push_back(addRecord(w, body));
    if (texts[k])
      s.bodies[std::to_string(k) + ".txt"] = texts[k];
  }
  addIndex(w, {entries});
  appendJunk(w, kChainStart - currentOffset(w));

  for (int k = 0; k < 10; ++k)
    addBlock(w, "", 0);
  for (size_t k = 0; k + 1 < sizeof kTurns / sizeof kTurns[0]; ++k)
    putWord(w, kChainStart + 16 * kTurns[k] + 12, kChainStart + 16 * kTurns[k + 1]);
  uint32_t last = kChainStart + 16 * kTurns[sizeof kTurns / sizeof kTurns[0] - 1];
  putWord(w, last + 12, kCloseStart);
  // Header j's data length is header j + 1's first word, its next block
  // header j + 1's mark.
  putWord(w, kCloseStart, 0);
  for (uint32_t j = 1; j <= kCloseHeaders; ++j) {
    putWord(w, kCloseStart + 8 * j, 0);
    putWord(w, kCloseStart + 8 * j + 4, j < kCloseHeaders ? kCloseStart + 8 * j : 0);
  }
  s.whole = w.bytes;
  s.openedSize = kOpenedSize;
  s.chainStart = kChainStart;
  return s;
}

}  // namespace msgextract
