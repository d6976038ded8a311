// The store writer: lays out a message store from plain data, for the
// tests, the sample store, the benchmark and the fuzzer's seeds.
//
// A StoreWriter appends pieces to a growing image and hands back their
// offsets, so a test states its store as a few lines:
//
//   StoreWriter w = newStore();
//   uint32_t body = addBody(w, {"Subject: hi\n", "body\n"});
//   uint32_t entry = addRecord(w, body);
//   addIndex(w, {{entry, entry}});
//
// Unused bytes (page heads, the 8 bytes behind each entry offset, the first
// 25 bytes of a record, the first word of a header) are filled with junk,
// so that every store made here also shows that they are ignored.
#ifndef MSGEXTRACT_TESTKIT_STORE_WRITER_H
#define MSGEXTRACT_TESTKIT_STORE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace msgextract {

struct StoreWriter {
  std::vector<unsigned char> bytes;
  uint32_t junk;  // state of the junk generator
};

// A store of 52 bytes: junk and the index start word at 48, still 0.
StoreWriter newStore();

uint32_t currentOffset(const StoreWriter& w);
void putWord(StoreWriter& w, uint32_t offset, uint32_t value);
void appendJunk(StoreWriter& w, size_t count);
void appendBytes(StoreWriter& w, const std::string& bytes);

// One block: header and data, appended as they stand. Returns its offset.
uint32_t addBlock(StoreWriter& w, const std::string& data, uint32_t next,
                  uint32_t mark = 0);

// A body whose chain holds `blocks` in this order. `layout` gives the order
// in which they are laid out in the store (a permutation of their indices;
// empty: chain order). The first block carries `firstMark`. Returns the
// offset of the first block header, the body offset.
uint32_t addBody(StoreWriter& w, const std::vector<std::string>& blocks,
                 const std::vector<int>& layout = {}, uint32_t firstMark = 0);

// A 29-byte entry record pointing at bodyOffset (its low 24 bits), with
// byte 28 as given. Returns the entry offset.
uint32_t addRecord(StoreWriter& w, uint32_t bodyOffset, uint8_t byte28 = 0x5A);

// A one-block body laid last, which the store holds `missing` bytes short
// of: entry record `entry`'s body offset is pointed at it and the store is
// cut. Call it after everything else is added.
void addCutBody(StoreWriter& w, uint32_t entry, const std::string& data, size_t missing);

// Index pages holding these lists of entry offsets, one page each (a list
// of fewer than 51 is followed by a zero entry), then a page whose entry 0
// is zero. Points the word at offset 48 at the first page. Returns that
// offset. With terminate false, the last page is left out: the index runs
// to whatever follows.
uint32_t addIndex(StoreWriter& w,
                  const std::vector<std::vector<uint32_t>>& pages,
                  bool terminate = true);

// A whole store of messages with one index page per 51 of them, each body
// given as its blocks in chain order.
std::vector<unsigned char> makeStore(
    const std::vector<std::vector<std::string>>& bodies);

}  // namespace msgextract

#endif
