// De-duplication at scale: an index that names the same entries many times
// and records that share bodies, checked against a model that follows the
// rules with plain linear searches.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "extraction/index.h"
#include "extraction/run.h"
#include "store/store_file.h"
#include "testkit/expected_output.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

struct DedupeCase {
  const char* name;
  int bodies;         // distinct bodies in the store
  int records;        // distinct entry records, each naming one body or 0
  int entries;        // index entries, drawn from the records with repeats
  int longestPage;    // pages hold 1 to this many entries (at most 51)
  int risingFirst;    // the first entries name records 0, 1, 2, ... in turn
  int risingBodies;   // the first records name bodies 0, 1, 2, ... in turn
  uint32_t seed;
};

struct Fixture {
  std::vector<unsigned char> store;
  std::vector<std::vector<uint32_t>> pages;   // entry offsets per page
  std::map<uint32_t, uint32_t> bodyOf;        // entry offset -> body offset
  std::map<uint32_t, std::string> bodyText;   // body offset -> body bytes
  std::map<uint32_t, bool> marked;            // body offset -> carries 508
};

uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

Fixture buildFixture(const DedupeCase& c) {
  Fixture f;
  uint32_t state = c.seed;
  StoreWriter w = newStore();
  std::vector<uint32_t> bodies;
  for (int b = 0; b < c.bodies; ++b) {
    std::string text = "body " + std::to_string(b) + "\nline\r\n";
    // Every seventh body carries the mark: it and whatever shares it stay
    // unwritten.
    bool marked = b % 7 == 3;
    uint32_t at = addBody(w, {text, "tail\n"}, {1, 0}, marked ? 508 : 0);
    bodies.push_back(at);
    f.bodyText[at] = text + "tail\n";
    f.marked[at] = marked;
  }
  std::vector<uint32_t> records;
  for (int r = 0; r < c.records; ++r) {
    // About one record in eight has no body; the rest share the bodies.
    uint32_t body = r < c.risingBodies ? bodies[static_cast<size_t>(r) % bodies.size()]
                    : nextRandom(state) % 8 == 0
                        ? 0
                        : bodies[nextRandom(state) % bodies.size()];
    uint32_t entry = addRecord(w, body, static_cast<uint8_t>(r));
    records.push_back(entry);
    f.bodyOf[entry] = body;
  }
  for (int e = 0; e < c.entries;) {
    std::vector<uint32_t> page;
    int length = 1 + static_cast<int>(nextRandom(state) % c.longestPage);
    for (int j = 0; j < length && e < c.entries; ++j, ++e)
      page.push_back(e < c.risingFirst
                         ? records[static_cast<size_t>(e) % records.size()]
                         : records[nextRandom(state) % records.size()]);
    f.pages.push_back(page);
  }
  addIndex(w, f.pages);
  f.store = w.bytes;
  return f;
}

// The rules, followed literally: slots in first-seen order by linear
// search; for each slot in order, a body offset of 0 or one recorded by an
// earlier slot is skipped, otherwise recorded, and written unless marked.
struct Model {
  std::vector<uint32_t> slots;
  std::map<std::string, std::string> files;
};

Model modelOf(const Fixture& f) {
  Model m;
  for (const std::vector<uint32_t>& page : f.pages) {
    for (uint32_t entry : page) {
      bool seen = false;
      for (uint32_t slot : m.slots)
        seen = seen || slot == entry;
      if (!seen)
        m.slots.push_back(entry);
    }
  }
  std::vector<uint32_t> recorded;
  for (size_t k = 0; k < m.slots.size(); ++k) {
    uint32_t body = f.bodyOf.at(m.slots[k]);
    bool seen = body == 0;
    for (uint32_t earlier : recorded)
      seen = seen || earlier == body;
    if (seen)
      continue;
    recorded.push_back(body);
    if (!f.marked.at(body))
      m.files[std::to_string(k) + ".txt"] = textOf(f.bodyText.at(body));
  }
  return m;
}

const DedupeCase kCases[] = {
    {"few bodies, many repeats", 6, 40, 900, 51, 0, 0, 0x1234567u},
    {"short pages", 30, 120, 1500, 5, 0, 0, 0x9E3779B9u},
    {"full pages", 50, 500, 2550, 51, 0, 0, 0x2545F491u},
    {"many bodies", 400, 700, 3000, 30, 0, 0, 0xDEADBEEFu},
    // Every record once in store order, then repeats: the offsets rise for
    // a long run before the first one seen again.
    {"rising, then repeats", 40, 300, 1200, 51, 300, 0, 0x0BADF00Du},
    {"rising, one repeat", 40, 300, 301, 51, 300, 0, 0x600DCAFEu},
    // The same for the body offsets, entries in order or not: a long run of
    // new bodies, each above the one before, then bodies seen before.
    {"bodies rising, then repeats", 60, 300, 1200, 51, 300, 60, 0x5EED5EEDu},
    {"bodies rising, entries not", 60, 300, 1200, 51, 0, 60, 0x7A11C0DEu},
    {"bodies rising, one repeat", 60, 61, 61, 51, 61, 61, 0x00C0FFEEu},
};

TEST(DedupeTest, SlotsKeepFirstSeenOrder) {
  for (const DedupeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f = buildFixture(c);
    Model m = modelOf(f);
    MemoryPlatform memory;
    memory.store = f.store;
    Platform platform = memoryPlatform(memory);
    StoreFile store;
    ASSERT_EQ(0, open(store, platform, "store"));
    MessageTable table;
    ASSERT_TRUE(scanIndex(store, table));
    EXPECT_EQ(static_cast<uint32_t>(c.entries), table.capacity);
    ASSERT_EQ(static_cast<int32_t>(m.slots.size()), table.slotCount);
    std::vector<uint32_t> slots;
    for (int32_t k = 0; k < table.slotCount; ++k)
      slots.push_back(table.slots[k].entryOffset);
    EXPECT_EQ(m.slots, slots);
    for (uint32_t k = static_cast<uint32_t>(table.slotCount); k < table.capacity; ++k)
      EXPECT_EQ(0u, table.slots[k].entryOffset) << "slot " << k;
    releaseTable(table, platform);
    close(store);
  }
}

TEST(DedupeTest, WritesEachBodyOnceUnderItsFirstSlot) {
  for (const DedupeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f = buildFixture(c);
    Model m = modelOf(f);
    // The fixture must exercise every kind of skip, or it proves little.
    ASSERT_LT(m.files.size(), m.slots.size());
    MemoryPlatform memory;
    memory.store = f.store;
    EXPECT_EQ(0, runExtraction(memoryPlatform(memory), "store"));
    // Same names (so the same numbers missing) and the same contents.
    EXPECT_EQ(m.files, memory.files);
    EXPECT_EQ(0, memory.blocksHeld);
  }
}

}  // namespace
}  // namespace msgextract
