#include "extraction/message.h"

#include <cstdio>
#include <cstring>

#include "extraction/report.h"
#include "extraction/seen_bodies.h"
#include "extraction/visited_headers.h"
#include "output/file_name.h"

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

// Zeros for data that the store does not hold.
const unsigned char kZeros[4096] = {};

SystemError writeZeros(Output& output, uint64_t count) {
  while (count > 0) {
    size_t piece = count < sizeof kZeros ? static_cast<size_t>(count) : sizeof kZeros;
    if (SystemError error = writeMessage(output, kZeros, piece))
      return error;
    count -= piece;
  }
  return 0;
}

// Hands count bytes of block data from the current position to the file,
// straight from the store's read windows; *got says how many the store held.
// bodyLeft (count included) is what is still to come of the body: a large
// body is read through the store's body window, in pieces of up to 1 MiB.
SystemError writeData(StoreFile& store, Output& output, uint64_t count, uint64_t bodyLeft,
                      uint64_t& got) {
  got = 0;
  while (got < count) {
    const unsigned char* bytes;
    size_t wanted = count - got < kBodyRead ? static_cast<size_t>(count - got)
                                            : size_t(kBodyRead);
    size_t held = view(store, &bytes, wanted, bodyLeft - got);
    if (held == 0)
      break;
    if (SystemError error = writeMessage(output, bytes, held))
      return error;
    got += held;
  }
  return 0;
}

// Writes the chain's data to the file begun, blockCount blocks as the sizing
// walk found them. Data past the end of the store, or gone since the sizing
// walk, goes out as zeros, so that the file keeps the body's length and
// each block's data its place; `whole` turns false then.
SystemError writeBody(StoreFile& store, Output& output, uint32_t bodyOffset,
                      const Chain& chain, bool& whole) {
  uint64_t left = chain.bodyLength;
  seekTo(store, bodyOffset);
  for (uint64_t block = 0; block < chain.blockCount; ++block) {
    BlockHeader header;
    if (!readHeader(store, header))
      break;
    uint64_t wanted = header.dataLength < left ? header.dataLength : left;
    uint64_t got = 0;
    if (SystemError error = writeData(store, output, wanted, left, got))
      return error;
    left -= wanted;
    if (got < wanted) {
      whole = false;
      if (SystemError error = writeZeros(output, wanted - got))
        return error;
    }
    if (header.nextBlock == 0)
      break;
    seekTo(store, header.nextBlock);
  }
  if (left > 0) {
    whole = false;
    return writeZeros(output, left);
  }
  return 0;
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

  if (chain.noMemory) {
    // Named as its file would have been; in an mbox, by its slot.
    char name[kFileNameRoom];
    nameFile(slot, name, run.output->format == kEmlFiles ? ".eml" : ".txt");
    if (run.output->format == kMbox)
      damaged(store, slot, "out of memory");
    else
      report(platform, name, "out of memory");
    return kMessageFailed;
  }
  uint64_t zeros = chain.bodyLength - chain.insideBytes;
  if (chain.insideBytes > readLimit(store) - budget.readSum ||
      zeros > zeroLimit(store) - budget.zeroSum)
    return damaged(store, slot, kOverlapping);
  budget.readSum += chain.insideBytes;
  budget.zeroSum += zeros;
  // Data missing at the sizing walk is missing from the file, whether or
  // not the file is then written whole.
  bool whole = zeros == 0;
  Output& output = *run.output;
  SystemError error = beginMessage(output, slot);
  if (error == 0)
    error = endMessage(output, writeBody(store, output, bodyOffset, chain, whole));
  if (!whole)
    damaged(store, slot, "body data past end of store");
  if (error != 0) {
    report(platform, outputName(output), platform.describeError(platform.context, error));
    return kMessageFailed;
  }
  return whole ? kMessageWritten : kMessageDamaged;
}

}  // namespace msgextract
