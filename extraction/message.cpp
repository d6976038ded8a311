#include "extraction/message.h"

#include <cstdio>
#include <cstring>

#include "extraction/body_room.h"
#include "extraction/report.h"
#include "extraction/seen_bodies.h"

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

MessageOutcome damaged(StoreFile& store, int32_t slot, const char* reason) {
  char subject[32];
  snprintf(subject, sizeof subject, "slot %ld", static_cast<long>(slot));
  report(*store.platform, subject, reason);
  return kMessageDamaged;
}

// What the sizing walk learns of a chain that ends.
struct Chain {
  uint64_t bodyLength;
  uint64_t blockCount;
};

// Walks the headers of the chain that starts with `first` (already read at
// bodyOffset), adding up the data lengths. Returns null for a sound chain,
// else why it is damaged. A chain that comes back to a header it visited
// would never end; Brent's method finds that with no memory, at most a few
// times the chain's length into the walk.
const char* sizeChain(StoreFile& store, uint32_t bodyOffset,
                      BlockHeader header, Chain& chain) {
  chain.bodyLength = 0;
  chain.blockCount = 0;
  uint32_t remembered = bodyOffset;  // a header known to be on the chain
  uint64_t stepsSinceRemembered = 0;
  uint64_t stepsBeforeMoving = 1;
  for (;;) {
    chain.bodyLength += header.dataLength;
    ++chain.blockCount;
    // A body cannot be longer than the file it is stored in.
    if (chain.bodyLength > store.size)
      return "body longer than store";
    if (header.nextBlock == 0)
      return nullptr;
    if (header.nextBlock == remembered)
      return "block chain loops";
    if (++stepsSinceRemembered == stepsBeforeMoving) {
      remembered = header.nextBlock;
      stepsSinceRemembered = 0;
      stepsBeforeMoving *= 2;
    }
    seekTo(store, header.nextBlock);
    if (!readHeader(store, header))
      return "block header past end of store";
  }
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
                              int32_t slot) {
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
  if (const char* reason = sizeChain(store, bodyOffset, first, chain))
    return damaged(store, slot, reason);

  char name[24];
  snprintf(name, sizeof name, "%ld.txt", static_cast<long>(slot));
  size_t length = static_cast<size_t>(chain.bodyLength);
  unsigned char* body = roomForBody(table, platform, length);
  if (!body) {
    report(platform, name, "out of memory");
    return kMessageFailed;
  }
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
