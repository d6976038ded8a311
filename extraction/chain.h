// The sizing walk of a body's chain of blocks: how long the body is, how
// many blocks it has, and whether the chain is damaged, before any of its
// file is written.
//
// A chain that comes back on itself is caught at the first header it would
// visit a second time, with state that does not grow with the chain: the
// walk keeps one earlier header to compare each new one with, moving it on
// to the latest header whenever the distance between them reaches the next
// power of two. Once a header matches, the loop's length is known, and a
// second, shorter walk finds where the loop begins; every header before the
// loop's first repeat is charged to the run's budget, as if each had been
// remembered.
#ifndef MSGEXTRACT_EXTRACTION_CHAIN_H
#define MSGEXTRACT_EXTRACTION_CHAIN_H

#include <cstdint>

#include "extraction/message.h"
#include "store/store_file.h"

namespace msgextract {

struct BlockHeader {
  uint32_t blockMark;
  uint32_t dataLength;
  uint32_t nextBlock;
};

// Reads the header at the current position; false when the store does not
// hold all 16 bytes of it.
bool readHeader(StoreFile& store, BlockHeader& header);

// What the sizing walk learns of a chain.
struct Chain {
  uint64_t bodyLength;
  uint64_t blockCount;
  uint64_t insideBytes;  // of the data, the bytes that lie inside the store
  const char* damage;    // why the chain is damaged, or null
};

// Blocks that overlap one another can make a small store name far more
// bytes than it holds: data read again and again, or claimed past its end.
// The run reads at most twice the store, and writes at most the store's
// size in zeros; no store whose blocks keep apart comes near either.
extern const char kOverlapping[];
inline uint64_t readLimit(const StoreFile& store) { return 2 * store.size; }
inline uint64_t zeroLimit(const StoreFile& store) { return store.size; }

// Walks the headers of the chain that starts with `first` (already read at
// bodyOffset), adding up the data lengths. Every header the walk visits
// before it stops counts 16 bytes against the run's budget, whatever the
// walk's outcome: a store whose chains share their blocks would otherwise
// have every slot walk the same blocks again.
void sizeChain(StoreFile& store, uint32_t bodyOffset, BlockHeader first,
               RunBudget& budget, Chain& chain);

}  // namespace msgextract

#endif
