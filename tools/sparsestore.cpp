// sparsestore: writes one of a few stores whose records, blocks and index
// lie far apart, past 2 GiB and past 4 GiB, as sparse files: only the
// pieces are written, the rest is left to the file system as holes, so a
// store of 4 GiB takes a few KiB of disk. They are for checks that every
// byte a store's 32-bit offsets can name is reached, on every system.
//
//   sparsestore NAME STORE
//
// Prints one line naming what the store holds. sparsestore --help lists
// the names.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/store_writer.h"

using namespace msgextract;

namespace {

const uint64_t k4GiB = uint64_t(1) << 32;

// Bytes at an offset of the store; what lies between pieces reads as zeros.
struct Piece {
  uint64_t offset;
  std::string bytes;
};

struct SparseStore {
  std::vector<Piece> pieces;
  uint64_t size;
};

std::string word(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The filler of the bytes a reader must ignore: never zero, never a line.
std::string filler(size_t count) { return std::string(count, '\x5A'); }

// A 29-byte entry record whose body lies at bodyOffset (below 16 MiB).
std::string record(uint32_t bodyOffset) {
  return filler(25) + word(bodyOffset).substr(0, 3) + filler(1);
}

// A block: its 16-byte header (an ignored word, the mark, the data length,
// the next block) and its data.
std::string block(const std::string& data, uint32_t next) {
  return filler(4) + word(0) + word(static_cast<uint32_t>(data.size())) +
         word(next) + data;
}

// One 636-byte index page holding these entry offsets (51 at most), each
// followed by its 8 ignored bytes; a page of fewer ends with a zero entry.
std::string indexPage(const std::vector<uint32_t>& entries) {
  std::string page = filler(24);
  for (uint32_t entry : entries)
    page += word(entry) + filler(8);
  page.resize(636, '\0');
  return page;
}

// The start of a store, made with the store writer: its first 16 MiB,
// where every body must start (a record's body offset has 24 bits).
Piece head(const StoreWriter& w) {
  return Piece{0, std::string(w.bytes.begin(), w.bytes.end())};
}

// Records and blocks between 2 GiB and 4 GiB: two-block bodies whose
// second blocks lie high, a chain that goes down to exactly 2 GiB and up
// again, a body whose data runs past the end (written with zeros), a record
// that ends at the last byte, a record past the end, a next block past the
// end, and an ordinary small message among them.
SparseStore past2GiB() {
  const uint32_t size = 0xF0000000u;
  StoreWriter w = newStore();
  uint32_t hello = addBlock(w, "hello\n", 0xB0000000u);
  uint32_t small = addRecord(w, addBlock(w, "an ordinary small message\n", 0));
  uint32_t down = addBlock(w, "a chain that goes up, down to 2 GiB and up again\n", 0xD0000000u);
  uint32_t pastEnd = addBlock(w, "the next block's data runs past the end:\n", 0xEFFFFFC0u);
  uint32_t last = addBlock(w, "from the last record of the store\n", 0);
  uint32_t headerPastEnd = addRecord(w, addBlock(w, "its next header is past the end\n", size));
  addIndex(w, {{0x90000000u, small, 0xC0000000u, 0xE0000000u, size - 29, size + 100,
                headerPastEnd}});
  std::string runsOn = block("", 0);
  runsOn.replace(8, 4, word(0x100));  // data claimed beyond the store's end
  return SparseStore{{head(w),
                      {0x80000000u, block("at exactly 2 GiB\n", 0xA0000000u)},
                      {0x90000000u, record(hello)},
                      {0xA0000000u, block("at 0xA0000000\n", 0)},
                      {0xB0000000u, block("world\n", 0)},
                      {0xC0000000u, record(down)},
                      {0xD0000000u, block("at 0xD0000000\n", 0x80000000u)},
                      {0xE0000000u, record(pastEnd)},
                      {0xEFFFFFC0u, runsOn},
                      {size - 29, record(last)}},
                     size};
}

// A block header that lies across 2 GiB, 8 bytes on each side: its data
// length below, its next block above.
SparseStore headerAcross2GiB() {
  StoreWriter w = newStore();
  uint32_t first = addBlock(w, "a body whose second block header lies across 2 GiB\n",
                            0x7FFFFFF8u);
  uint32_t small = addRecord(w, addBlock(w, "an ordinary small message\n", 0));
  addIndex(w, {{addRecord(w, first), small}});
  return SparseStore{{head(w),
                      {0x7FFFFFF8u, block("the data behind that header\n", 0x90000000u)},
                      {0x90000000u, block("and a third block above it\n", 0)}},
                     0x80001000u};
}

// A store of 4 GiB and 64 KiB: its index high up, records just below
// 4 GiB, a block header across 4 GiB whose data lies past it, and a block
// whose data runs from below 4 GiB to past the store's end.
SparseStore past4GiB() {
  const uint64_t size = k4GiB + 0x10000;
  const uint32_t index = 0xF0000000u;
  StoreWriter w = newStore();
  uint32_t goesOn = addBlock(w, "a body that goes on past 4 GiB\n", 0xFFFFFF60u);
  uint32_t small = addBlock(w, "an ordinary small message in a store past 4 GiB\n", 0);
  uint32_t runsOut = addBlock(w, "a body whose data runs out past the end:\n", 0xFFFFFF80u);
  putWord(w, 48, index);
  std::string runsOn = block("", 0);
  runsOn.replace(8, 4, word(0x30000));
  return SparseStore{{head(w),
                      {0x80000000u, block("back down at 2 GiB\n", 0)},
                      {index, indexPage({0xFFFFFF00u, 0xFFFFFF20u, 0xFFFFFF40u})},
                      {index + 636, indexPage({})},
                      {0xFFFFFF00u, record(goesOn)},
                      {0xFFFFFF20u, record(small)},
                      {0xFFFFFF40u, record(runsOut)},
                      {0xFFFFFF60u, block("second block\n", 0xFFFFFFF8u)},
                      {0xFFFFFF80u, runsOn},
                      {0xFFFFFFF8u, block("data past 4 GiB\n", 0x80000000u)}},
                     size};
}

bool writeStore(const SparseStore& store, const char* path) {
  FILE* out = fopen(path, "wb");
  if (!out)
    return false;
  bool ok = true;
  for (const Piece& piece : store.pieces)
    ok = ok && fseeko(out, static_cast<off_t>(piece.offset), SEEK_SET) == 0 &&
         fwrite(piece.bytes.data(), 1, piece.bytes.size(), out) == piece.bytes.size();
  // The size: one zero byte at the last offset, the hole before it left.
  ok = ok && fseeko(out, static_cast<off_t>(store.size - 1), SEEK_SET) == 0 &&
       fputc(0, out) == 0;
  return fclose(out) == 0 && ok;
}

const char help[] =
    "usage: sparsestore NAME STORE\n"
    "\n"
    "Writes a message store to STORE (created or truncated) as a sparse\n"
    "file, its pieces far apart, and prints a line that says what it holds.\n"
    "NAME is one of:\n"
    "  past-2GiB           records and blocks between 2 GiB and 4 GiB, a\n"
    "                      store of 3.75 GiB\n"
    "  header-across-2GiB  a block header across 2 GiB\n"
    "  past-4GiB           a store of 4 GiB and 64 KiB, with its index high\n"
    "                      up and a block header across 4 GiB\n"
    "\n"
    "There are no options besides --help, which shows this text.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(help, stdout);
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: sparsestore NAME STORE\n(sparsestore --help says more)\n");
    return 2;
  }
  SparseStore store;
  const char* says;
  if (strcmp(argv[1], "past-2GiB") == 0) {
    store = past2GiB();
    says = "records and blocks between 2 GiB and 4 GiB";
  } else if (strcmp(argv[1], "header-across-2GiB") == 0) {
    store = headerAcross2GiB();
    says = "a block header across 2 GiB";
  } else if (strcmp(argv[1], "past-4GiB") == 0) {
    store = past4GiB();
    says = "a store past 4 GiB, a block header across 4 GiB";
  } else {
    fprintf(stderr, "sparsestore: %s: no such store (sparsestore --help)\n", argv[1]);
    return 2;
  }
  if (!writeStore(store, argv[2])) {
    perror(argv[2]);
    return 1;
  }
  printf("%s\n", says);
  return 0;
}
