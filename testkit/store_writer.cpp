#include "testkit/store_writer.h"

namespace msgextract {

StoreWriter newStore() {
  StoreWriter w;
  // A state of 0 would stay 0 through the shifts in appendJunk, and each junk byte would be 1.
  w.junk = 0x2545F491u;
  appendJunk(w, 48);
  appendBytes(w, std::string(4, '\0'));
  return w;
}

uint32_t currentOffset(const StoreWriter& w) {
  return static_cast<uint32_t>(w.bytes.size());
}

void putWord(StoreWriter& w, uint32_t offset, uint32_t value) {
  if (w.bytes.size() < offset + 4u)
    w.bytes.resize(offset + 4u);
  for (int i = 0; i < 4; ++i)
    w.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void appendJunk(StoreWriter& w, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    w.junk ^= w.junk << 13;
    w.junk ^= w.junk >> 17;
    w.junk ^= w.junk << 5;
    w.bytes.push_back(static_cast<unsigned char>(w.junk | 1));  // never 0
  }
}

void appendBytes(StoreWriter& w, const std::string& bytes) {
  w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
}

static void appendWord(StoreWriter& w, uint32_t value) {
  putWord(w, currentOffset(w), value);
}

uint32_t addBlock(StoreWriter& w, const std::string& data, uint32_t next,
                  uint32_t mark) {
  uint32_t at = currentOffset(w);
  appendJunk(w, 4);
  appendWord(w, mark);
  appendWord(w, static_cast<uint32_t>(data.size()));
  appendWord(w, next);
  appendBytes(w, data);
  return at;
}

void addCutBody(StoreWriter& w, uint32_t entry, const std::string& data, size_t missing) {
  uint32_t header = addBlock(w, data, 0);
  for (int i = 0; i < 3; ++i)
    w.bytes[entry + 25 + i] = static_cast<unsigned char>(header >> (8 * i));
  w.bytes.resize(w.bytes.size() - missing);
}

uint32_t addBody(StoreWriter& w, const std::vector<std::string>& blocks,
                 const std::vector<int>& layout, uint32_t firstMark) {
  std::vector<int> order = layout;
  if (order.empty())
    for (size_t i = 0; i < blocks.size(); ++i)
      order.push_back(static_cast<int>(i));
  // Lay the blocks out first with their next words still 0, then link them.
  std::vector<uint32_t> at(blocks.size());
  // `at` is indexed by block, not by place: with layout {2, 0, 1} block 2 lies first, yet the
  // returned offset is still block 0's.
  for (int i : order)
    at[i] = addBlock(w, blocks[i], 0, i == 0 ? firstMark : 0);
  // 12 skips junk, mark and length. The last block keeps its 0, which ends the chain.
  for (size_t i = 0; i + 1 < blocks.size(); ++i)
    putWord(w, at[i] + 12, at[i + 1]);
  return at[0];
}

uint32_t addRecord(StoreWriter& w, uint32_t bodyOffset, uint8_t byte28) {
  uint32_t at = currentOffset(w);
  appendJunk(w, 25);
  // 0x012345 goes in as 45 23 01; higher bits are dropped.
  for (int i = 0; i < 3; ++i)
    w.bytes.push_back(static_cast<unsigned char>(bodyOffset >> (8 * i)));
  w.bytes.push_back(byte28);
  return at;
}

// A page takes 24 + 51 * 12 = 636 bytes. Entries past the 51st are left out, so longer lists are
// split first, as in makeStore.
static void appendPage(StoreWriter& w, const std::vector<uint32_t>& entries) {
  appendJunk(w, 24);
  for (size_t j = 0; j < 51; ++j) {
    if (j < entries.size())
      appendWord(w, entries[j]);
    else if (j == entries.size())
      appendWord(w, 0);
    else
      appendJunk(w, 4);  // behind the zero: never read
    appendJunk(w, 8);
  }
}

uint32_t addIndex(StoreWriter& w,
                  const std::vector<std::vector<uint32_t>>& pages,
                  bool terminate) {
  uint32_t at = currentOffset(w);
  putWord(w, 48, at);
  for (const std::vector<uint32_t>& page : pages)
    appendPage(w, page);
  if (terminate)
    appendPage(w, {});
  return at;
}

std::vector<unsigned char> makeStore(
    const std::vector<std::vector<std::string>>& bodies) {
  StoreWriter w = newStore();
  std::vector<std::vector<uint32_t>> pages;
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (i % 51 == 0)
      pages.emplace_back();
    pages.back().push_back(addRecord(w, addBody(w, bodies[i])));
  }
  addIndex(w, pages);
  return w.bytes;
}

}  // namespace msgextract
