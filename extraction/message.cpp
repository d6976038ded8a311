#include "extraction/message.h"

#include <cstdio>
#include <cstring>

#include "extraction/report.h"
#include "extraction/seen_bodies.h"
#include "extraction/visited_headers.h"

namespace msgextract {
namespace {

struct BlockHeader {
  uint32_t blockMark;
  uint32_t dataLength;
  uint32_t nextBlock;
};

// Reads the header at the current position; false when the store does not
// hold all 16 bytes of it.
bool readHeader(StoreFile& store, BlockHeader& header) {
  unsigned char bytes[kBlockHeaderSize];
  if (read(store, bytes, sizeof bytes) != sizeof bytes)
    return false;
  header.blockMark = wordAt(bytes + 4);
  header.dataLength = wordAt(bytes + 8);
  header.nextBlock = wordAt(bytes + 12);
  return true;
}

// Blocks that overlap one another can make a small store name far more
// bytes than it holds: data read again and again, or claimed past its end.
// The run reads at most twice the store, and writes at most the store's
// size in zeros; no store whose blocks keep apart comes near either.
const char kOverlapping[] = "blocks overlap other messages";

uint64_t readLimit(const StoreFile& store) { return 2 * store.size; }
uint64_t zeroLimit(const StoreFile& store) { return store.size; }

MessageOutcome damaged(StoreFile& store, int32_t slot, const char* reason) {
  char subject[32];
  snprintf(subject, sizeof subject, "slot %ld", static_cast<long>(slot));
  report(*store.platform, subject, reason);
  return kMessageDamaged;
}

// What the sizing walk learns of a chain.
struct Chain {
  uint64_t bodyLength;
  uint64_t blockCount;
  uint64_t insideBytes;  // of the data, the bytes that lie inside the store
  const char* damage;    // why the chain is damaged, or null
  bool noMemory;         // the walk could not keep track of its headers
};

// The bytes of a block's data that lie inside the store; the rest is
// written as zeros.
uint64_t dataInside(const StoreFile& store, uint64_t header, uint32_t dataLength) {
  uint64_t data = header + kBlockHeaderSize;
  if (data >= store.size)
    return 0;
  uint64_t room = store.size - data;
  return dataLength < room ? dataLength : room;
}

// Walks the headers of the chain that starts with `first` (already read at
// bodyOffset), adding up the data lengths. Every header read whole counts
// against the run's budget, whatever the walk's outcome: a store whose
// chains share their blocks would otherwise have every slot walk the same
// blocks again.
void sizeChain(StoreFile& store, uint32_t bodyOffset, BlockHeader header,
               RunBudget& budget, Chain& chain) {
  chain.bodyLength = 0;
  chain.blockCount = 0;
  chain.insideBytes = 0;
  chain.damage = nullptr;
  chain.noMemory = false;
  VisitedHeaders visits;
  startVisits(visits, *store.platform, store.size, bodyOffset);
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
      break;
    VisitOutcome outcome = visit(visits, header.nextBlock);
    if (outcome == kVisitedBefore) {
      chain.damage = "block chain loops";
      break;
    }
    if (outcome == kNoMemoryForVisits) {
      chain.noMemory = true;
      break;
    }
    at = header.nextBlock;
    seekTo(store, at);
    if (!readHeader(store, header)) {
      chain.damage = "block header past end of store";
      break;
    }
  }
  endVisits(visits);
}

// Reads the chain's data into body, blockCount blocks as the sizing walk
// found them. Returns false when some data lay past the end of the store
// (or the store changed under us); those bytes are zero in body.
bool fillBody(StoreFile& store, uint32_t bodyOffset, const Chain& chain,
              unsigned char* body) {
  size_t length = static_cast<size_t>(chain.bodyLength);
  size_t cursor = 0;
  bool whole = true;
  seekTo(store, bodyOffset);
  for (uint64_t block = 0; block < chain.blockCount; ++block) {
    BlockHeader header;
    if (!readHeader(store, header))
      break;
    size_t wanted = header.dataLength;
    if (wanted > length - cursor)
      wanted = length - cursor;
    size_t got = read(store, body + cursor, wanted);
    cursor += got;
    if (got < wanted) {
      whole = false;
      memset(body + cursor, 0, wanted - got);
      cursor += wanted - got;
    }
    if (header.nextBlock == 0)
      break;
    seekTo(store, header.nextBlock);
  }
  if (cursor < length) {
    whole = false;
    memset(body + cursor, 0, length - cursor);
  }
  return whole;
}

}  // namespace

MessageOutcome extractMessage(StoreFile& store, MessageTable& table,
                              int32_t slot, MessageRun& run) {
  RunBudget& budget = run.budget;
  const Platform& platform = *store.platform;

  unsigned char record[kEntryRecordSize];
  if (read(store, record, sizeof record) < kBodyOffsetAt + 3)
    return damaged(store, slot, "entry record past end of store");
  // Bytes 25 to 27, lowest first; byte 28 never takes part.
  uint32_t bodyOffset = static_cast<uint32_t>(record[kBodyOffsetAt]) |
                        static_cast<uint32_t>(record[kBodyOffsetAt + 1]) << 8 |
                        static_cast<uint32_t>(record[kBodyOffsetAt + 2]) << 16;

  // An offset of 0 is no body; one recorded by an earlier slot is a body
  // already extracted (or already refused).
  if (bodyOffset == 0 || !isNewBody(table, slot, bodyOffset))
    return kMessageSkipped;
  table.slots[slot].bodyOffset = bodyOffset;

  seekTo(store, bodyOffset);
  BlockHeader first;
  if (!readHeader(store, first))
    return damaged(store, slot, "block header past end of store");
  if (first.blockMark == kSkippedMark)
    return kMessageSkipped;

  Chain chain;
  sizeChain(store, bodyOffset, first, budget, chain);
  if (chain.damage)
    return damaged(store, slot, chain.damage);

  char name[24];
  snprintf(name, sizeof name, "%ld.txt", static_cast<long>(slot));
  if (chain.noMemory) {
    report(platform, name, "out of memory");
    return kMessageFailed;
  }
  uint64_t zeros = chain.bodyLength - chain.insideBytes;
  if (chain.insideBytes > readLimit(store) - budget.readSum ||
      zeros > zeroLimit(store) - budget.zeroSum)
    return damaged(store, slot, kOverlapping);
  // A store past 4 GiB can hold a body longer than a 32-bit process can
  // even address.
  size_t length = static_cast<size_t>(chain.bodyLength);
  unsigned char* body = chain.bodyLength > SIZE_MAX
                            ? nullptr
                            : roomForBody(run.bodyRoom, platform, length);
  if (!body) {
    report(platform, name, "out of memory");
    return kMessageFailed;
  }
  budget.readSum += chain.insideBytes;
  budget.zeroSum += zeros;
  bool whole = fillBody(store, bodyOffset, chain, body);
  SystemError error =
      platform.writeTextFile(platform.context, name, body, length);
  if (!whole)
    damaged(store, slot, "body data past end of store");
  if (error != 0) {
    report(platform, name, platform.describeError(platform.context, error));
    return kMessageFailed;
  }
  return whole ? kMessageWritten : kMessageDamaged;
}

}  // namespace msgextract
