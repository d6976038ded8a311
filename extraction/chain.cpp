#include "extraction/chain.h"

namespace msgextract {

const char kOverlapping[] = "blocks overlap other messages";

bool readHeader(StoreFile& store, BlockHeader& header) {
  unsigned char bytes[kBlockHeaderSize];
  if (read(store, bytes, sizeof bytes) != sizeof bytes)
    return false;
  header.blockMark = wordAt(bytes + 4);
  header.dataLength = wordAt(bytes + 8);
  header.nextBlock = wordAt(bytes + 12);
  return true;
}

namespace {

// The earlier header that each new one of the walk is compared with.
struct LoopCheck {
  uint32_t mark;     // its offset
  uint64_t markAt;   // its place in the walk, from 0
  uint64_t stretch;  // how far behind the walk it may fall before it moves on
};

void startLoopCheck(LoopCheck& check, uint32_t first) {
  check.mark = first;
  check.markAt = 0;
  check.stretch = 1;
}

// Whether the header at `offset`, place `at` of the walk, is the marked one
// again; then the loop is at - markAt headers long. Otherwise the mark moves
// on to it when it is `stretch` headers ahead, and the stretch doubles: once
// the mark is inside the loop and the stretch at least the loop's length,
// the walk comes back to it, within three times the headers before the
// loop's first repeat.
bool comesBack(LoopCheck& check, uint32_t offset, uint64_t at) {
  if (offset == check.mark)
    return true;
  if (at - check.markAt == check.stretch) {
    check.mark = offset;
    check.markAt = at;
    check.stretch *= 2;
  }
  return false;
}

// The offset of the header after the one at `offset`; false when that
// header cannot be read whole or ends the chain. Walks that go over a chain
// again use it: for a store that does not change it finds what the first
// walk found, and for one that does, the walks stay bounded.
bool nextHeader(StoreFile& store, uint32_t offset, uint32_t& next) {
  BlockHeader header;
  seekTo(store, offset);
  if (!readHeader(store, header) || header.nextBlock == 0)
    return false;
  next = header.nextBlock;
  return true;
}

// How many headers of the chain from `first` come before its loop, which is
// `length` headers long: a walk that starts `length` headers ahead meets the
// one from the start at the loop's first header. At most `most`; false when
// the store no longer holds that chain.
bool headersBeforeLoop(StoreFile& store, uint32_t first, uint64_t length,
                       uint64_t most, uint64_t& before) {
  uint32_t behind = first;
  uint32_t ahead = first;
  for (uint64_t k = 0; k < length; ++k)
    if (!nextHeader(store, ahead, ahead))
      return false;
  for (before = 0; behind != ahead; ++before)
    if (before == most || !nextHeader(store, behind, behind) ||
        !nextHeader(store, ahead, ahead))
      return false;
  return true;
}

// Whether the header at `from` comes back within `most` headers, the first
// of them at `next`; `length` then says after how many.
bool comesBackWithin(StoreFile& store, uint32_t from, uint32_t next,
                     uint64_t most, uint64_t& length) {
  for (length = 1; length <= most; ++length) {
    if (next == from)
      return true;
    if (!nextHeader(store, next, next))
      return false;
  }
  return false;
}

// The data of a block that lies inside the store; the rest is written as
// zeros.
uint64_t dataInside(const StoreFile& store, uint64_t header, uint32_t dataLength) {
  uint64_t data = header + kBlockHeaderSize;
  if (data >= store.size)
    return 0;
  uint64_t room = store.size - data;
  return dataLength < room ? dataLength : room;
}

// The chain loops, and its first repeat is header `repeat` of the walk: the
// walk stops as it meets it, having charged the headers before it.
void stopAtLoop(Chain& chain, RunBudget& budget, uint64_t readBefore, uint64_t repeat) {
  chain.damage = "block chain loops";
  chain.blockCount = repeat;
  budget.readSum = readBefore + kBlockHeaderSize * repeat;
}

}  // namespace

void sizeChain(StoreFile& store, uint32_t bodyOffset, BlockHeader header,
               RunBudget& budget, Chain& chain) {
  chain.bodyLength = 0;
  chain.blockCount = 0;
  chain.insideBytes = 0;
  chain.damage = nullptr;
  uint64_t readBefore = budget.readSum;
  LoopCheck check;
  startLoopCheck(check, bodyOffset);
  uint64_t at = bodyOffset;
  for (;;) {
    budget.readSum += kBlockHeaderSize;
    chain.bodyLength += header.dataLength;
    chain.insideBytes += dataInside(store, at, header.dataLength);
    ++chain.blockCount;
    // A body cannot be longer than the file it is stored in.
    if (chain.bodyLength > store.size) {
      chain.damage = "body longer than store";
      break;
    }
    if (budget.readSum > readLimit(store)) {
      chain.damage = kOverlapping;
      break;
    }
    if (header.nextBlock == 0)
      return;
    if (comesBack(check, header.nextBlock, chain.blockCount)) {
      // Met again at place blockCount: the first repeat is at or before it.
      uint64_t length = chain.blockCount - check.markAt;
      uint64_t before;
      if (!headersBeforeLoop(store, bodyOffset, length, check.markAt, before))
        before = check.markAt;
      stopAtLoop(chain, budget, readBefore, before + length);
      return;
    }
    at = header.nextBlock;
    seekTo(store, at);
    if (!readHeader(store, header)) {
      chain.damage = "block header past end of store";
      return;
    }
  }
  // Stopped by a limit at header `last` before the mark came back. A loop
  // whose first repeat comes at or before it would have stopped the walk
  // there first; if there is one, that header lies inside it, and comes
  // back within `last` headers.
  uint64_t last = chain.blockCount - 1;
  uint64_t length;
  if (header.nextBlock == 0 ||
      !comesBackWithin(store, static_cast<uint32_t>(at), header.nextBlock, last, length))
    return;
  uint64_t before;
  if (headersBeforeLoop(store, bodyOffset, length, last, before) && before + length <= last)
    stopAtLoop(chain, budget, readBefore, before + length);
}

}  // namespace msgextract
