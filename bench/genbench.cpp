// genbench: writes the benchmark's stores, built with the store writer, and
// the archive of the files msgextract must produce from them.
//
//   genbench messages N STORE TAR SUMS [SEED]
//       N distinct messages, one index entry each; TAR is a ustar archive of
//       0.txt ... N-1.txt as msgextract writes them (every LF as CR LF),
//       SUMS a line "NAME SIZE DIGEST" for each of them (for benchcheck).
//   genbench skipped N STORE
//       N index entries whose records all hold body offset 0: only the
//       index scan and the records are read, nothing is written.
//   genbench shared SLOTS BLOCKS STORE
//       A crafted store: SLOTS one-block-and-more messages, each a first
//       block of 62 bytes whose chain then joins one shared chain of BLOCKS
//       empty blocks (16-byte headers, data length 0). Every chain is sound
//       and ends, but walking each of them reads the shared chain again.
//   genbench large BYTES STORE DATA SUMS [SEED]
//       One message whose body of BYTES bytes of text lines (some ending in
//       CR LF) lies in a chain of blocks of 1 byte to 128 KiB, laid out in
//       chain order; DATA is the file msgextract must write for it, SUMS its
//       line for benchcheck. Made and written in pieces: neither the body
//       nor its file is ever held whole.
//   genbench chained BYTES BLOCK order|random STORE SUMS
//       One message whose body of BYTES bytes (letters, each 64th byte a
//       line feed) lies in blocks of BLOCK bytes of data, laid out in chain
//       order or in a random order; SUMS its file's line for benchcheck.
//   genbench packed BYTES STORE
//       A store of about BYTES whose one message is a chain of empty block
//       headers 8 bytes apart, overlapping: a body of no bytes whose walk
//       visits a header every 8 bytes of the store.
//
// Prints one line of figures for the benchmark script:
//   entries E largest L bytes B
// (index entries, largest body length, store size; for large, then also
// "blocks K", the length of its chain). The same N and SEED
// always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sums.h"
#include "testkit/expected_output.h"
#include "testkit/store_writer.h"

using namespace msgextract;

namespace {

// splitmix64: small, fast, and the same sequence on every platform.
uint64_t nextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t randomBelow(uint64_t& state, uint64_t bound) {
  return nextRandom(state) % bound;
}

// Each message draws from its own stream, so its body can be made again
// when its tail blocks are laid out and its file goes into the archive,
// instead of holding every body in memory at once.
uint64_t messageSeed(uint64_t seed, size_t message) {
  uint64_t state = seed ^ (static_cast<uint64_t>(message) * 0xD1B54A32D192ED03ull);
  nextRandom(state);
  return state;
}

// How message i is cut into blocks: its length, the data of its first block,
// and the lengths of its tail blocks in chain order.
struct MessagePlan {
  uint32_t length;
  uint32_t firstLength;
  std::vector<uint32_t> tail;
};

// A body averaging 4 KiB: lines of printable text, most ending in LF, some
// in CR LF, the last one cut off wherever the length ends. One in thirty is
// a short note of at most 32 bytes, which fits in one block.
std::string makeBody(uint64_t state, MessagePlan& plan) {
  uint32_t length = randomBelow(state, 30) == 0
                        ? static_cast<uint32_t>(randomBelow(state, 33))
                        : static_cast<uint32_t>(randomBelow(state, 8193));
  std::string body;
  body.reserve(length);
  while (body.size() < length) {
    size_t line = randomBelow(state, 100);
    for (size_t c = 0; c < line && body.size() < length; ++c)
      body.push_back(static_cast<char>(' ' + randomBelow(state, 95)));
    if (randomBelow(state, 5) == 0)
      body.push_back('\r');
    body.push_back('\n');
  }
  body.resize(length);

  plan.length = length;
  plan.firstLength = std::min<uint32_t>(length, static_cast<uint32_t>(1 + randomBelow(state, 32)));
  plan.tail.clear();
  uint32_t rest = length - plan.firstLength;
  if (rest > 0) {
    // 1 to 3 tail blocks, cut at random points.
    size_t blocks = 1 + randomBelow(state, 3);
    std::vector<uint32_t> cuts = {0, rest};
    for (size_t b = 1; b < blocks; ++b)
      cuts.push_back(static_cast<uint32_t>(randomBelow(state, rest + 1)));
    std::sort(cuts.begin(), cuts.end());
    for (size_t b = 0; b + 1 < cuts.size(); ++b)
      plan.tail.push_back(cuts[b + 1] - cuts[b]);
  }
  return body;
}

bool writeStore(const char* path, const StoreWriter& w) {
  FILE* out = fopen(path, "wb");
  if (!out)
    return false;
  bool ok = fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
  return fclose(out) == 0 && ok;
}

// One ustar member header for a regular file of `size` bytes.
void tarHeader(unsigned char* header, const char* name, size_t size) {
  memset(header, 0, 512);
  snprintf(reinterpret_cast<char*>(header), 100, "%s", name);
  snprintf(reinterpret_cast<char*>(header) + 100, 8, "%07o", 0644);
  snprintf(reinterpret_cast<char*>(header) + 108, 8, "%07o", 0);
  snprintf(reinterpret_cast<char*>(header) + 116, 8, "%07o", 0);
  snprintf(reinterpret_cast<char*>(header) + 124, 12, "%011llo",
           static_cast<unsigned long long>(size));
  snprintf(reinterpret_cast<char*>(header) + 136, 12, "%011o", 1700000000);
  header[156] = '0';
  memcpy(header + 257, "ustar", 6);
  memcpy(header + 263, "00", 2);
  memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i)
    sum += header[i];
  snprintf(reinterpret_cast<char*>(header) + 148, 8, "%06o", sum);
  header[155] = ' ';
}

bool appendTarFile(FILE* tar, FILE* sums, const char* name,
                   const std::string& body, uint64_t& written) {
  std::string text = textOf(body);
  fprintf(sums, "%s %zu %llx\n", name, text.size(),
          static_cast<unsigned long long>(digestOf(
              reinterpret_cast<const unsigned char*>(text.data()), text.size())));
  unsigned char header[512];
  tarHeader(header, name, text.size());
  static const char zeros[512] = {};
  size_t pad = (512 - text.size() % 512) % 512;
  written += 512 + text.size() + pad;
  return fwrite(header, 1, 512, tar) == 512 &&
         fwrite(text.data(), 1, text.size(), tar) == text.size() &&
         fwrite(zeros, 1, pad, tar) == pad;
}

std::vector<std::vector<uint32_t>> pagesOf(const std::vector<uint32_t>& entries) {
  std::vector<std::vector<uint32_t>> pages;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % 51 == 0)
      pages.emplace_back();
    pages.back().push_back(entries[i]);
  }
  return pages;
}

// The layout. A body offset has 24 bits, so every first block must start
// below 16 MiB, while a next-block word reaches anywhere. The store is
// therefore laid out in two regions: first the first blocks of all
// messages, each with at most 32 bytes of data (at most 48 bytes a message,
// 14.4 MB for 300,000), then the entry records and the index, then the tail
// blocks of each message, 1 to 3 of them, in shuffled order, so that a
// chain jumps from the low region far up and back and forth. A message of
// at most 32 bytes is a single block. The store must stay reachable by a
// 31-bit seek, which holds up to about 500,000 messages of 4 KiB.
int writeMessages(size_t count, const char* storePath, const char* tarPath,
                  const char* sumsPath, uint64_t seed) {
  StoreWriter w = newStore();
  w.bytes.reserve(count * 4300 + (64u << 20));
  std::vector<MessagePlan> plans(count);
  std::vector<uint32_t> firstAt(count);
  uint32_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string body = makeBody(messageSeed(seed, i), plans[i]);
    firstAt[i] = addBlock(w, body.substr(0, plans[i].firstLength), 0);
    largest = std::max(largest, plans[i].length);
  }
  if (currentOffset(w) > (1u << 24)) {
    fprintf(stderr, "genbench: first blocks reach past 16 MiB\n");
    return 1;
  }
  std::vector<uint32_t> entries(count);
  for (size_t i = 0; i < count; ++i)
    entries[i] = addRecord(w, firstAt[i]);
  addIndex(w, pagesOf(entries));

  FILE* tar = fopen(tarPath, "wb");
  if (!tar) {
    perror(tarPath);
    return 1;
  }
  FILE* sums = fopen(sumsPath, "w");
  if (!sums) {
    perror(sumsPath);
    return 1;
  }
  uint64_t tarBytes = 0;
  bool tarOk = true;
  for (size_t i = 0; i < count; ++i) {
    uint64_t state = messageSeed(seed, i);
    MessagePlan plan;
    std::string body = makeBody(state, plan);
    const std::vector<uint32_t>& tail = plan.tail;
    // Chain order: first block, then tail[0], tail[1], ...; laid out in a
    // random permutation of the tail.
    std::vector<int> order(tail.size());
    for (size_t b = 0; b < order.size(); ++b)
      order[b] = static_cast<int>(b);
    uint64_t shuffle = state ^ 0x5DEECE66Dull;
    for (size_t b = order.size(); b > 1; --b)
      std::swap(order[b - 1], order[randomBelow(shuffle, b)]);
    std::vector<uint32_t> starts(tail.size() + 1, plan.firstLength);
    for (size_t b = 0; b < tail.size(); ++b)
      starts[b + 1] = starts[b] + tail[b];
    std::vector<uint32_t> at(tail.size());
    for (int b : order)
      at[b] = addBlock(w, body.substr(starts[b], tail[b]), 0);
    if (!tail.empty())
      putWord(w, firstAt[i] + 12, at[0]);
    for (size_t b = 0; b + 1 < tail.size(); ++b)
      putWord(w, at[b] + 12, at[b + 1]);

    char name[32];
    snprintf(name, sizeof name, "%zu.txt", i);
    tarOk = tarOk && appendTarFile(tar, sums, name, body, tarBytes);
  }
  // The end of the archive: two zero blocks, padded to a whole record.
  static const char zeros[10240] = {};
  size_t end = 1024 + (10240 - (tarBytes + 1024) % 10240) % 10240;
  tarOk = tarOk && fwrite(zeros, 1, end, tar) == end;
  if (fclose(tar) != 0 || !tarOk) {
    perror(tarPath);
    return 1;
  }
  if (fclose(sums) != 0) {
    perror(sumsPath);
    return 1;
  }
  if (w.bytes.size() > 0x7FFFFFFFu) {
    fprintf(stderr, "genbench: store larger than 2 GiB\n");
    return 1;
  }
  if (!writeStore(storePath, w)) {
    perror(storePath);
    return 1;
  }
  printf("entries %zu largest %u bytes %zu\n", count, largest, w.bytes.size());
  return 0;
}

// Every entry has a record of its own, as in a real store, so the scan
// reads 29 bytes a message besides the index.
int writeSkipped(size_t count, const char* storePath) {
  StoreWriter w = newStore();
  w.bytes.reserve(count * 42 + (1u << 20));
  std::vector<uint32_t> entries(count);
  for (size_t i = 0; i < count; ++i)
    entries[i] = addRecord(w, 0);
  addIndex(w, pagesOf(entries));
  if (!writeStore(storePath, w)) {
    perror(storePath);
    return 1;
  }
  printf("entries %zu largest 0 bytes %zu\n", count, w.bytes.size());
  return 0;
}

// The shared chain comes first, then the first blocks (each body offset
// must stay below 16 MiB), the records and the index.
int writeShared(size_t slots, size_t blocks, const char* storePath) {
  StoreWriter w = newStore();
  w.bytes.reserve(blocks * 16 + slots * 140 + (1u << 20));
  uint32_t shared = currentOffset(w);
  for (size_t b = 0; b < blocks; ++b)
    addBlock(w, "", b + 1 < blocks ? shared + static_cast<uint32_t>(16 * (b + 1)) : 0);
  std::vector<uint32_t> firstAt(slots);
  for (size_t i = 0; i < slots; ++i) {
    char data[63];
    snprintf(data, sizeof data, "%061zu\n", i);
    firstAt[i] = addBlock(w, data, blocks > 0 ? shared : 0);
  }
  if (currentOffset(w) > (1u << 24)) {
    fprintf(stderr, "genbench: first blocks reach past 16 MiB\n");
    return 1;
  }
  std::vector<uint32_t> entries(slots);
  for (size_t i = 0; i < slots; ++i)
    entries[i] = addRecord(w, firstAt[i]);
  addIndex(w, pagesOf(entries));
  if (!writeStore(storePath, w)) {
    perror(storePath);
    return 1;
  }
  printf("entries %zu largest 62 bytes %zu\n", slots, w.bytes.size());
  return 0;
}

// The text of the large body, made a byte at a time: lines of 0 to 99
// printable bytes, one in five ending in CR LF, the others in LF.
struct TextStream {
  uint64_t state;
  uint64_t lineLeft;
  bool crPending;
};

unsigned char nextTextByte(TextStream& text) {
  if (text.lineLeft > 0) {
    --text.lineLeft;
    return static_cast<unsigned char>(' ' + randomBelow(text.state, 95));
  }
  if (text.crPending) {
    text.crPending = false;
    return '\r';
  }
  text.lineLeft = randomBelow(text.state, 100);
  text.crPending = randomBelow(text.state, 5) == 0;
  return '\n';
}

bool writeAll(FILE* out, const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, out) == count;
}

// The record and the index come first, so that the body's first block lies
// far below 16 MiB; then the blocks, each leading to the one after it.
int writeLarge(uint64_t bodyBytes, const char* storePath, const char* dataPath,
               const char* sumsPath, uint64_t seed) {
  StoreWriter w = newStore();
  uint32_t record = addRecord(w, 0);
  addIndex(w, {{record}});
  uint32_t first = currentOffset(w);
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(first >> (8 * i));
  FILE* store = fopen(storePath, "wb");
  FILE* data = fopen(dataPath, "wb");
  FILE* sums = fopen(sumsPath, "w");
  if (!store || !data || !sums) {
    perror("genbench");
    return 1;
  }
  bool ok = writeAll(store, w.bytes.data(), w.bytes.size());
  uint64_t storeBytes = w.bytes.size();
  uint64_t blockState = seed ^ 0xB10C;
  TextStream text = {seed, 60, false};
  Digest digest = startDigest();
  std::vector<unsigned char> block(128 * 1024), translated(2 * block.size());
  uint64_t left = bodyBytes;
  size_t blocks = 0;
  while (ok && (left > 0 || blocks == 0)) {
    uint64_t length = 1 + randomBelow(blockState, block.size());
    if (length > left)
      length = left;
    left -= length;
    size_t out = 0;
    for (size_t k = 0; k < length; ++k) {
      block[k] = nextTextByte(text);
      if (block[k] == '\n')
        translated[out++] = '\r';
      translated[out++] = block[k];
    }
    // Like the other stores, within reach of a 31-bit seek.
    if (storeBytes + 16 + length > 0x7FFFFFFFull) {
      fprintf(stderr, "genbench: store larger than 2 GiB\n");
      return 1;
    }
    uint64_t next = left > 0 ? storeBytes + 16 + length : 0;
    unsigned char header[16] = {};
    for (int i = 0; i < 4; ++i) {
      header[8 + i] = static_cast<unsigned char>(length >> (8 * i));
      header[12 + i] = static_cast<unsigned char>(next >> (8 * i));
    }
    ok = writeAll(store, header, sizeof header) && writeAll(store, block.data(), length) &&
         writeAll(data, translated.data(), out);
    addToDigest(digest, translated.data(), out);
    storeBytes += 16 + length;
    ++blocks;
  }
  fprintf(sums, "0.txt %llu %llx\n", static_cast<unsigned long long>(digest.length),
          static_cast<unsigned long long>(endDigest(digest)));
  ok = fclose(store) == 0 && ok;
  ok = fclose(data) == 0 && ok;
  ok = fclose(sums) == 0 && ok;
  if (!ok) {
    perror("genbench");
    return 1;
  }
  printf("entries 1 largest %llu bytes %llu blocks %zu\n",
         static_cast<unsigned long long>(bodyBytes),
         static_cast<unsigned long long>(storeBytes), blocks);
  return 0;
}

// The byte at place i of a chained body: letters, each 64th byte a line
// feed.
unsigned char chainedByte(uint64_t i) {
  return i % 64 == 63 ? '\n' : static_cast<unsigned char>('a' + i % 26);
}

// One message of bodyBytes in blocks of `blockData` bytes each (the last
// one perhaps shorter), laid out in chain order or, with `shuffled`, in a
// random order after a first block that stays first in the store. What
// the sizing walk keeps must not grow with the number of blocks.
int writeChained(uint64_t bodyBytes, uint32_t blockData, bool shuffled,
                 const char* storePath, const char* sumsPath, uint64_t seed) {
  StoreWriter w = newStore();
  uint32_t record = addRecord(w, 0);
  addIndex(w, {{record}});
  uint64_t base = currentOffset(w);
  uint64_t blocks = bodyBytes == 0 ? 1 : (bodyBytes + blockData - 1) / blockData;
  uint64_t slot = 16 + uint64_t(blockData);
  if (blockData == 0 || base + blocks * slot > 0xFFFFFFFFull) {
    fprintf(stderr, "genbench: the blocks do not fit below 4 GiB\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(base >> (8 * i));
  // placeOf[s]: the chain place of the block in slot s; slotOf the reverse.
  std::vector<uint32_t> placeOf(blocks), slotOf(blocks);
  for (uint64_t k = 0; k < blocks; ++k)
    slotOf[k] = static_cast<uint32_t>(k);
  uint64_t state = seed;
  if (shuffled)
    for (uint64_t k = blocks - 1; k > 1; --k)
      std::swap(slotOf[k], slotOf[1 + randomBelow(state, k)]);
  for (uint64_t k = 0; k < blocks; ++k)
    placeOf[slotOf[k]] = static_cast<uint32_t>(k);
  FILE* store = fopen(storePath, "wb");
  FILE* sums = fopen(sumsPath, "w");
  if (!store || !sums) {
    perror("genbench");
    return 1;
  }
  bool ok = writeAll(store, w.bytes.data(), w.bytes.size());
  std::vector<unsigned char> bytes(slot);
  for (uint64_t s = 0; ok && s < blocks; ++s) {
    uint64_t place = placeOf[s];
    uint64_t from = place * blockData;
    uint64_t length = std::min<uint64_t>(blockData, bodyBytes - from);
    uint64_t next = place + 1 < blocks ? base + slotOf[place + 1] * slot : 0;
    memset(bytes.data(), 0, 16);
    for (int i = 0; i < 4; ++i) {
      bytes[8 + i] = static_cast<unsigned char>(length >> (8 * i));
      bytes[12 + i] = static_cast<unsigned char>(next >> (8 * i));
    }
    for (uint64_t k = 0; k < length; ++k)
      bytes[16 + k] = chainedByte(from + k);
    ok = writeAll(store, bytes.data(), 16 + length);
    if (length < blockData && s + 1 < blocks)
      ok = ok && fseeko(store, static_cast<off_t>(blockData - length), SEEK_CUR) == 0;
  }
  Digest digest = startDigest();
  unsigned char text[2 * 4096];
  for (uint64_t at = 0; at < bodyBytes; at += 4096) {
    size_t out = 0;
    for (uint64_t i = at; i < std::min<uint64_t>(at + 4096, bodyBytes); ++i) {
      if (chainedByte(i) == '\n')
        text[out++] = '\r';
      text[out++] = chainedByte(i);
    }
    addToDigest(digest, text, out);
  }
  fprintf(sums, "0.txt %llu %llx\n", static_cast<unsigned long long>(digest.length),
          static_cast<unsigned long long>(endDigest(digest)));
  uint64_t storeBytes = static_cast<uint64_t>(ftello(store));
  ok = fclose(store) == 0 && ok;
  ok = fclose(sums) == 0 && ok;
  if (!ok) {
    perror("genbench");
    return 1;
  }
  printf("entries 1 largest %llu bytes %llu blocks %llu\n",
         static_cast<unsigned long long>(bodyBytes), static_cast<unsigned long long>(storeBytes),
         static_cast<unsigned long long>(blocks));
  return 0;
}

// A store of about storeBytes whose one message is a chain of empty block
// headers 8 bytes apart: each header's length and next block are the
// ignored word and the mark of the one after it. The body has no bytes,
// and the walk visits a header every 8 bytes of the store.
int writePacked(uint64_t storeBytes, const char* storePath) {
  StoreWriter w = newStore();
  uint32_t record = addRecord(w, 0);
  addIndex(w, {{record}});
  appendJunk(w, (8 - currentOffset(w) % 8) % 8);
  uint64_t base = currentOffset(w);
  if (storeBytes < base + 16 || storeBytes > 0xFFFFFFFFull) {
    fprintf(stderr, "genbench: a packed store takes %llu to 4 GiB\n",
            static_cast<unsigned long long>(base + 16));
    return 1;
  }
  uint64_t headers = (storeBytes - base - 8) / 8;
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(base >> (8 * i));
  FILE* store = fopen(storePath, "wb");
  if (!store) {
    perror(storePath);
    return 1;
  }
  bool ok = writeAll(store, w.bytes.data(), w.bytes.size());
  std::vector<unsigned char> units(8 * 4096);
  for (uint64_t u = 0; ok && u <= headers; u += 4096) {
    uint64_t count = std::min<uint64_t>(4096, headers + 1 - u);
    memset(units.data(), 0, units.size());
    for (uint64_t k = 0; k < count; ++k) {
      // The word at 8u + 4: the next block of header u - 1.
      uint64_t at = u + k;
      uint64_t next = at >= 1 && at < headers ? base + 8 * at : 0;
      for (int i = 0; i < 4; ++i)
        units[8 * k + 4 + i] = static_cast<unsigned char>(next >> (8 * i));
    }
    ok = writeAll(store, units.data(), 8 * count);
  }
  ok = fclose(store) == 0 && ok;
  if (!ok) {
    perror(storePath);
    return 1;
  }
  printf("entries 1 largest 0 bytes %llu blocks %llu\n",
         static_cast<unsigned long long>(base + 8 * (headers + 1)),
         static_cast<unsigned long long>(headers));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && strcmp(argv[1], "messages") == 0) {
    uint64_t seed = argc > 6 ? strtoull(argv[6], nullptr, 0) : 20240611;
    return writeMessages(strtoul(argv[2], nullptr, 10), argv[3], argv[4], argv[5], seed);
  }
  if (argc == 4 && strcmp(argv[1], "skipped") == 0)
    return writeSkipped(strtoul(argv[2], nullptr, 10), argv[3]);
  if (argc == 5 && strcmp(argv[1], "shared") == 0)
    return writeShared(strtoul(argv[2], nullptr, 10), strtoul(argv[3], nullptr, 10),
                       argv[4]);
  if ((argc == 6 || argc == 7) && strcmp(argv[1], "large") == 0) {
    uint64_t seed = argc > 6 ? strtoull(argv[6], nullptr, 0) : 20240611;
    return writeLarge(strtoull(argv[2], nullptr, 10), argv[3], argv[4], argv[5], seed);
  }
  if (argc == 7 && strcmp(argv[1], "chained") == 0 &&
      (strcmp(argv[4], "order") == 0 || strcmp(argv[4], "random") == 0))
    return writeChained(strtoull(argv[2], nullptr, 10),
                        static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                        strcmp(argv[4], "random") == 0, argv[5], argv[6], 20240611);
  if (argc == 4 && strcmp(argv[1], "packed") == 0)
    return writePacked(strtoull(argv[2], nullptr, 10), argv[3]);
  fprintf(stderr,
          "usage: genbench messages N STORE TAR SUMS [SEED]\n"
          "       genbench skipped N STORE\n"
          "       genbench shared SLOTS BLOCKS STORE\n"
          "       genbench large BYTES STORE DATA SUMS [SEED]\n"
          "       genbench chained BYTES BLOCK order|random STORE SUMS\n"
          "       genbench packed BYTES STORE\n");
  return 2;
}
