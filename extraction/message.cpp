#include "extraction/message.h"

#include <cstdio>
#include <cstring>

#include "extraction/chain.h"
#include "extraction/report.h"
#include "extraction/seen_bodies.h"
#include "output/file_name.h"

namespace msgextract {
namespace {

MessageOutcome damaged(StoreFile& store, int32_t slot, const char* reason) {
  char subject[32];
  snprintf(subject, sizeof subject, "slot %ld", static_cast<long>(slot));
  report(*store.platform, subject, reason);
  return kMessageDamaged;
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
  // One line per message. A file that failed is the message's line: the
  // past-end line would say the file was written with zeros, and there is
  // no file.
  if (error != 0) {
    report(platform, outputName(output), platform.describeError(platform.context, error));
    return kMessageFailed;
  }
  if (!whole)
    return damaged(store, slot, "body data past end of store");
  return kMessageWritten;
}

}  // namespace msgextract
