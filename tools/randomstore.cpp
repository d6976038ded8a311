// randomstore: writes a store made from a seed, sound or damaged, for
// checks that run many stores through two builds of the command and compare
// what they do. The same seed always gives the same bytes.
//
//   randomstore SEED STORE
//   randomstore NAME STORE
//
// Prints one line naming what the store holds (its shape and any damage),
// so that a difference found by the check can be traced to its cause.
// A NAME instead of a seed gives one of a few fixed stores that the same
// checks need as well: "line-ends", "skipped-slots", "length-at-limit",
// "no-slots", "huge-body", a sparse store of 1.6 GB, and "huge-index", a
// store of nearly 2 GiB that is all index.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/store_file.h"
#include "testkit/store_writer.h"

using namespace msgextract;

namespace {

struct Random {
  uint64_t state;
};

// splitmix64: small, and the same on every compiler, unlike the standard
// library's distributions.
uint64_t nextRandom(Random& random) {
  uint64_t z = (random.state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

uint32_t below(Random& random, uint32_t bound) {
  return bound ? static_cast<uint32_t>(nextRandom(random) % bound) : 0;
}

bool chance(Random& random, uint32_t percent) {
  return below(random, 100) < percent;
}

// Adds a word to the store's description, once.
void tag(std::string& shape, const char* word) {
  std::string padded = std::string(" ") + word;
  if ((shape + " ").find(padded + " ") == std::string::npos)
    shape += padded;
}

// Body text that holds what the line-end translation has to get right: line
// feeds, carriage returns alone and before line feeds, 0x1A and 0x00, and
// bytes above 0x7F.
std::string randomData(Random& random, size_t length) {
  std::string data;
  while (data.size() < length) {
    uint32_t pick = below(random, 40);
    if (pick == 0)
      data += '\n';
    else if (pick == 1)
      data += "\r\n";
    else if (pick == 2)
      data += '\r';
    else if (pick == 3)
      data += '\x1A';
    else if (pick == 4)
      data += '\0';
    else if (pick == 5)
      data += static_cast<char>(0x80 + below(random, 128));
    else if (pick < 12)
      data += ' ';
    else
      data += static_cast<char>('a' + below(random, 26));
  }
  data.resize(length);
  return data;
}

size_t randomLength(Random& random) {
  uint32_t pick = below(random, 100);
  if (pick < 10)
    return 0;
  if (pick < 80)
    return below(random, 200);
  if (pick < 97)
    return below(random, 3000);
  return 4000 + below(random, 70000);  // past the store's read-ahead
}

// A body laid out in a random order; at[i] is the header of chain block i.
struct Body {
  std::vector<uint32_t> at;
};

Body addRandomBody(StoreWriter& w, Random& random, std::string& shape) {
  size_t blocks = 1 + below(random, chance(random, 20) ? 8 : 3);
  std::vector<int> order;
  for (size_t i = 0; i < blocks; ++i)
    order.push_back(static_cast<int>(i));
  for (size_t i = blocks; i > 1; --i)
    std::swap(order[i - 1], order[below(random, static_cast<uint32_t>(i))]);
  Body body;
  body.at.resize(blocks);
  for (int i : order) {
    if (chance(random, 15))
      appendJunk(w, below(random, 40));  // a gap between blocks
    body.at[i] = addBlock(w, randomData(random, randomLength(random)), 0);
  }
  for (size_t i = 0; i + 1 < blocks; ++i)
    putWord(w, body.at[i] + 12, body.at[i + 1]);
  if (chance(random, 5)) {
    putWord(w, body.at[0] + 4, 508);
    tag(shape, "mark508");
  }
  if (blocks > 1 && chance(random, 5)) {
    putWord(w, body.at[1 + below(random, blocks - 1)] + 4, 508);
    tag(shape, "mark508-later");
  }
  return body;
}

uint32_t wordIn(const StoreWriter& w, uint32_t offset) {
  return wordAt(w.bytes.data() + offset);
}

// One kind of damage, done to the store as it stands.
void damage(StoreWriter& w, Random& random, const std::vector<Body>& bodies,
            const std::vector<uint32_t>& entrySlots, std::string& shape) {
  uint32_t size = currentOffset(w);
  const Body* body =
      bodies.empty() ? nullptr : &bodies[below(random, bodies.size())];
  uint32_t block =
      body ? body->at[below(random, static_cast<uint32_t>(body->at.size()))] : 0;
  uint32_t entry = entrySlots.empty()
                       ? 0
                       : entrySlots[below(random, entrySlots.size())];
  // An earlier damage may have cut the store short of the targets.
  if (block + 16 > size)
    body = nullptr;
  if (entry + 4 > size)
    entry = 0;
  switch (below(random, 10)) {
    case 0:
      w.bytes.resize(below(random, size));
      tag(shape, "truncated");
      break;
    case 1:
      if (!body)
        break;
      // Back to itself or to an earlier block of the same chain.
      putWord(w, block + 12, body->at[below(random, body->at.size())]);
      tag(shape, "loop");
      break;
    case 2: {
      if (!body)
        break;
      static const uint32_t huge[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                                      0x10000000u};
      uint32_t length = chance(random, 50) ? size + 1 + below(random, 100)
                                           : huge[below(random, 4)];
      putWord(w, block + 8, length);
      tag(shape, "huge-length");
      break;
    }
    case 3:
      if (!body)
        break;
      // Data that runs a little past the end of the store; when the rest of
      // the chain is short, the body still fits the store's size.
      putWord(w, block + 8, size - (block + 16) + 1 + below(random, 64));
      tag(shape, "data-past-end");
      break;
    case 4: {
      if (!body)
        break;
      static const uint32_t far[] = {0x80000000u, 0xFFFFFFF0u, 0x7FFFFFF8u};
      uint32_t next = chance(random, 50) ? size - below(random, 20)
                                         : far[below(random, 3)];
      putWord(w, block + 12, next);
      tag(shape, "next-past-end");
      break;
    }
    case 5: {
      if (!entry)
        break;
      static const uint32_t far[] = {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFF0u};
      uint32_t at = chance(random, 60) ? size - below(random, 30)
                                       : far[below(random, 3)];
      putWord(w, entry, at);
      tag(shape, "entry-past-end");
      break;
    }
    case 6:
      // A record whose body offset lies past the end (24 bits at most).
      if (!entry)
        break;
      {
        uint32_t record = wordIn(w, entry);
        if (record + 28 <= size) {
          uint32_t at = size + below(random, 1000);
          for (int i = 0; i < 3; ++i)
            w.bytes[record + 25 + i] = static_cast<unsigned char>(at >> (8 * i));
          tag(shape, "body-past-end");
        }
      }
      break;
    case 7:
      putWord(w, 48, chance(random, 50) ? size - below(random, 700)
                                        : 0x80000000u + below(random, 100));
      tag(shape, "index-start-moved");
      break;
    case 8:
      for (uint32_t n = 1 + below(random, 8); n > 0 && size > 0; --n)
        w.bytes[below(random, size)] ^= static_cast<unsigned char>(
            1 + below(random, 255));
      tag(shape, "bytes-flipped");
      break;
    case 9:
      w.bytes.resize(below(random, 60));
      tag(shape, "tiny");
      break;
  }
}

std::vector<unsigned char> randomStore(Random& random, std::string& shape) {
  StoreWriter w = newStore();
  w.junk = static_cast<uint32_t>(nextRandom(random)) | 1;

  uint32_t pick = below(random, 100);
  uint32_t messages = pick < 5    ? 0
                      : pick < 85 ? 1 + below(random, 60)
                                  : 100 + below(random, 200);
  // The index as record numbers: pages of any length up to 51, some
  // records named again on the same page or a later one.
  std::vector<std::vector<uint32_t>> pages;
  for (uint32_t r = 0; r < messages;) {
    uint32_t room = chance(random, 30) ? 51 : 1 + below(random, 51);
    pages.emplace_back();
    for (; room > 0 && r < messages; --room) {
      if (r > 0 && chance(random, 5))
        pages.back().push_back(below(random, r));  // seen again
      else
        pages.back().push_back(r++);
    }
  }
  bool terminate = !chance(random, 10);
  if (!terminate)
    tag(shape, "unterminated-index");

  // The index goes in front of the messages or behind them; in front, a
  // cut or an overlong block at the end of the store hits message data.
  bool indexFirst = chance(random, 50);
  uint32_t indexStart = 0;
  if (indexFirst) {
    tag(shape, "index-first");
    std::vector<std::vector<uint32_t>> placeholders = pages;
    for (std::vector<uint32_t>& page : placeholders)
      for (uint32_t& entry : page)
        entry = 1;  // the real offsets are put in below
    indexStart = addIndex(w, placeholders, terminate);
  }

  // Records: mostly one body each, some sharing another's body, some with
  // a body offset of 0.
  std::vector<Body> bodies;
  std::vector<uint32_t> records;
  for (uint32_t m = 0; m < messages; ++m) {
    uint32_t bodyOffset;
    if (!bodies.empty() && chance(random, 8)) {
      bodyOffset = bodies[below(random, bodies.size())].at[0];
      tag(shape, "shared-body");
    } else if (chance(random, 4)) {
      bodyOffset = 0;
      tag(shape, "body-offset-0");
    } else {
      bodies.push_back(addRandomBody(w, random, shape));
      bodyOffset = bodies.back().at[0];
    }
    records.push_back(addRecord(w, bodyOffset,
                                static_cast<uint8_t>(nextRandom(random))));
  }

  std::vector<std::vector<uint32_t>> entries = pages;
  for (std::vector<uint32_t>& page : entries)
    for (uint32_t& entry : page)
      entry = records[entry];
  if (indexFirst) {
    for (size_t p = 0; p < entries.size(); ++p)
      for (size_t e = 0; e < entries[p].size(); ++e)
        putWord(w, indexStart + static_cast<uint32_t>(p * 636 + 24 + e * 12),
                entries[p][e]);
  } else {
    indexStart = addIndex(w, entries, terminate);
  }
  // Where each entry offset stands, for damage aimed at one of them.
  std::vector<uint32_t> entrySlots;
  for (size_t p = 0; p < entries.size(); ++p)
    for (size_t e = 0; e < entries[p].size(); ++e)
      entrySlots.push_back(indexStart +
                           static_cast<uint32_t>(p * 636 + 24 + e * 12));
  if (chance(random, 40))
    appendJunk(w, below(random, 300));

  if (chance(random, 50)) {
    for (uint32_t n = chance(random, 80) ? 1 : 2; n > 0; --n)
      damage(w, random, bodies, entrySlots, shape);
  }
  shape = std::to_string(messages) + " messages" + shape;
  return w.bytes;
}

// Bodies with every kind of line end, 0x1A and 0x00, an empty body and a
// chain laid out against its order with a CR LF split across two blocks.
// Every slot is extracted; slot 3 is "nul".
std::vector<unsigned char> lineEndsStore() {
  StoreWriter w = newStore();
  std::vector<uint32_t> entries;
  static const char* const single[] = {"ab\ncd", "ends in CR LF\r\n",
                                       "\x1A ctrl-z \x1A\n", "nul", "\n\n\n",
                                       "lone\rCR", ""};
  for (const char* text : single) {
    std::string data(text);
    if (data == "nul")
      data = std::string("nul\0inside\0\n", 12);
    entries.push_back(addRecord(w, addBody(w, {data})));
  }
  entries.push_back(addRecord(
      w, addBody(w, {"line one\r", "\nline two\n", "", "last"}, {2, 0, 3, 1})));
  addIndex(w, {entries});
  return w.bytes;
}

// Every way a slot yields no file: a body offset of 0, a body already
// extracted, a first block marked 508, a body already refused for its mark,
// and an entry offset named twice; beside them, a mark on a later block
// that changes nothing and an empty body. Slot 3 is the marked one.
std::vector<unsigned char> skippedSlotsStore() {
  StoreWriter w = newStore();
  uint32_t first = addBody(w, {"first half, ", "second half\n"}, {1, 0});
  uint32_t marked = addBody(w, {"never written\n"}, {}, 508);
  uint32_t laterMark = addBody(w, {"one\n", "two\n"});
  uint32_t secondBlock = laterMark + 16 + 4;  // behind the header and "one\n"
  putWord(w, secondBlock + 4, 508);
  uint32_t empty = addBody(w, {""});
  uint32_t r0 = addRecord(w, first);
  uint32_t r1 = addRecord(w, 0, 0x77);
  uint32_t r2 = addRecord(w, first, 0x01);
  uint32_t r3 = addRecord(w, marked);
  uint32_t r4 = addRecord(w, laterMark);
  uint32_t r5 = addRecord(w, marked);
  uint32_t r6 = addRecord(w, empty);
  addIndex(w, {{r0, r1, r0, r2}, {r3, r4}, {r5, r6, r4}});
  return w.bytes;
}

// Two chains whose data lengths add up to the store's size and to one byte
// more: the first is the longest body the store can be asked for (its data
// runs past the end), the second is one byte too long. A sound message
// after each shows the run goes on.
std::vector<unsigned char> lengthAtLimitStore() {
  StoreWriter w = newStore();
  uint32_t atLimit = addBody(w, {"first block\n", "grows"}, {1, 0});
  uint32_t overLimit = addBody(w, {"first block\n", "grows"});
  uint32_t sound = addBody(w, {"sound\n"});
  std::vector<uint32_t> entries = {addRecord(w, atLimit), addRecord(w, sound),
                                   addRecord(w, overLimit)};
  entries.push_back(addRecord(w, addBody(w, {"sound too\n"})));
  addIndex(w, {entries});
  // The chains' second blocks: atLimit's was laid out before its first
  // block, overLimit's right behind it.
  uint32_t atLimitSecond = atLimit - (16 + 5);
  uint32_t overLimitSecond = overLimit + 16 + 12;
  uint32_t size = currentOffset(w);
  putWord(w, atLimitSecond + 8, size - 12);
  putWord(w, overLimitSecond + 8, size + 1 - 12);
  return w.bytes;
}

// A body far larger than a 32-bit process can hold in one piece, in slot 1
// between two small sound ones: its one block starts with a line of text
// and runs on to the end of the store. Only the block's first line is in
// the bytes returned; storeSize is the size the store must be given, its
// tail a sparse run of zeros left to the file system.
std::vector<unsigned char> hugeBodyStore(uint64_t& storeSize) {
  const uint32_t hugeLength = 1600000000;
  StoreWriter w = newStore();
  uint32_t before = addRecord(w, addBody(w, {"before the huge body\n"}));
  uint32_t huge = addRecord(w, 0);  // its body offset is put in below
  uint32_t after = addRecord(w, addBody(w, {"after the huge body\n"}));
  addIndex(w, {{before, huge, after}});
  // Last, as its data runs to the end of the store.
  uint32_t block = addBlock(w, "a huge body starts here\n", 0);
  putWord(w, block + 8, hugeLength);
  for (int i = 0; i < 3; ++i)
    w.bytes[huge + 25 + i] = static_cast<unsigned char>(block >> (8 * i));
  storeSize = uint64_t(block) + 16 + hugeLength;
  return w.bytes;
}

// One record, without a body, named by every entry of an index of
// 3,300,000 full pages: 168,300,000 entries. The table of a run that reads
// it has a slot for each, 8 bytes, and its set of offsets a cell for half
// as many again, rounded up to a power of two: 1.35 GB and 1 GiB, more than
// a 32-bit process can hold. The store stays below 2^31 bytes, within
// reach of a 32-bit seek. Written a page at a time, as it is never held.
bool writeHugeIndexStore(FILE* out) {
  const uint32_t pages = 3300000;
  const size_t kPageBytes = 636;
  StoreWriter w = newStore();
  uint32_t record = addRecord(w, 0);
  uint32_t index = addIndex(w, {std::vector<uint32_t>(51, record)});
  // The store writer's index: one full page, then the end page.
  const unsigned char* page = w.bytes.data() + index;
  bool written = fwrite(w.bytes.data(), 1, index, out) == index;
  for (uint32_t k = 0; written && k < pages; ++k)
    written = fwrite(page, 1, kPageBytes, out) == kPageBytes;
  return written && fwrite(page + kPageBytes, 1, kPageBytes, out) == kPageBytes;
}

// An index whose first entry is zero.
std::vector<unsigned char> noSlotsStore() {
  StoreWriter w = newStore();
  addIndex(w, {});
  return w.bytes;
}

const char help[] =
    "usage: randomstore SEED STORE\n"
    "       randomstore NAME STORE\n"
    "\n"
    "Writes a message store to STORE (created or truncated) and prints one\n"
    "line that says what it holds. It is made for checks that run many\n"
    "stores through two builds of msgextract and compare what they do.\n"
    "\n"
    "SEED, a decimal number, gives a store made at random from it: the same\n"
    "seed gives the same bytes on every machine and compiler. About half are\n"
    "sound, half damaged. The line gives the number of messages and a word\n"
    "for each thing the store holds:\n"
    "  index-first        the index lies in front of the messages\n"
    "  unterminated-index the index has no end page\n"
    "  shared-body        some records share another's body\n"
    "  body-offset-0      some records have no body\n"
    "  mark508            some bodies are marked not to be extracted\n"
    "  mark508-later      a later block carries the mark, which changes nothing\n"
    "and for the damage done to it:\n"
    "  truncated, tiny    the store is cut short (tiny: under 60 bytes)\n"
    "  loop               a block chain leads back into itself\n"
    "  huge-length        a block claims more data than the store holds\n"
    "  data-past-end      a block's data runs a little past the end\n"
    "  next-past-end      a block's next header lies past the end\n"
    "  entry-past-end     an index entry points past the end\n"
    "  body-past-end      a record's body offset lies past the end\n"
    "  index-start-moved  the index start word points elsewhere\n"
    "  bytes-flipped      a few bytes anywhere are changed\n"
    "\n"
    "NAME gives one of the fixed stores, and the line is the name:\n"
    "  line-ends          bodies with LF, CR LF, lone CR, 0x1A and 0x00, an\n"
    "                     empty body, a CR LF split across two blocks\n"
    "  skipped-slots      every way a message gets no file, beside ones\n"
    "                     that do\n"
    "  length-at-limit    bodies exactly as long as the store allows and\n"
    "                     one byte longer\n"
    "  no-slots           an index whose first entry is zero\n"
    "  huge-body          a body of 1.6 GB, in a sparse store\n"
    "  huge-index         168,300,000 index entries naming one record\n"
    "                     without a body: a store of 2.1 GB\n"
    "\n"
    "There are no options besides --help, which shows this text.\n"
    "\n"
    "Example:\n"
    "  randomstore 6 r.store     # prints \"7 messages index-first mark508\n"
    "                            #   next-past-end\"\n"
    "  mkdir out && cd out && msgextract ../r.store\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(help, stdout);
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: randomstore SEED STORE\n"
                    "       randomstore NAME STORE\n"
                    "(randomstore --help says more)\n");
    return 2;
  }
  std::string shape = argv[1];
  std::vector<unsigned char> store;
  uint64_t storeSize = 0;  // when larger than store: a sparse tail of zeros
  if (strcmp(argv[1], "line-ends") == 0) {
    store = lineEndsStore();
  } else if (strcmp(argv[1], "skipped-slots") == 0) {
    store = skippedSlotsStore();
  } else if (strcmp(argv[1], "length-at-limit") == 0) {
    store = lengthAtLimitStore();
  } else if (strcmp(argv[1], "huge-body") == 0) {
    store = hugeBodyStore(storeSize);
  } else if (strcmp(argv[1], "no-slots") == 0) {
    store = noSlotsStore();
  } else if (strcmp(argv[1], "huge-index") == 0) {
    FILE* out = fopen(argv[2], "wb");
    bool written = out && writeHugeIndexStore(out);
    if (!out || fclose(out) != 0 || !written) {
      perror(argv[2]);
      return 1;
    }
    printf("%s\n", shape.c_str());
    return 0;
  } else {
    char* end = nullptr;
    Random random = {strtoull(argv[1], &end, 10)};
    if (*argv[1] == '\0' || *end != '\0') {
      fprintf(stderr, "randomstore: %s: neither a seed nor a store name\n",
              argv[1]);
      return 2;
    }
    shape.clear();
    store = randomStore(random, shape);
  }
  FILE* out = fopen(argv[2], "wb");
  bool written = out && fwrite(store.data(), 1, store.size(), out) == store.size();
  // The tail: a seek past the end and one zero byte at the last offset.
  if (written && storeSize > store.size())
    written = fseek(out, static_cast<long>(storeSize - 1), SEEK_SET) == 0 &&
              fputc(0, out) == 0;
  if (!out || fclose(out) != 0 || !written) {
    perror(argv[2]);
    return 1;
  }
  printf("%s\n", shape.c_str());
  return 0;
}
