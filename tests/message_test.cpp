// Whole runs over small stores, one row per rule of message extraction and
// per kind of damage. Every row checks the files, standard output, standard
// error and exit status exactly, and that no allocation was larger than the
// store and none was left behind; rows that bound them, the store's reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "extraction/message.h"
#include "output/output.h"
#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

struct Expected {
  int slots = 0;
  std::map<std::string, std::string> files;  // name -> body, before translation
  std::string errors;
  // -1: the status a run with these lines must have: 0 when nothing was
  // named, 1 when a line names damage. Rows set 2 for a file that is no store.
  int status = -1;
  // -1, or the most reads of the store the run may take: rows whose chains
  // cost a read for every header visited bound how often each is visited.
  long mostReads = -1;
};

struct MessageCase {
  const char* name;
  void (*build)(StoreWriter& w, Expected& e);
};

const std::string kHello = "From: ann@example.org\nSubject: hello\n\nHi Bob,\r\nsee you.\n";
const std::string kOther = "Subject: other\n\nsecond message\n";

// Two intact messages that every damaged store also holds; their files must
// come out byte-identical whatever else is wrong with the store.
struct Intact {
  uint32_t first;
  uint32_t second;
};

Intact addIntact(StoreWriter& w) {
  return Intact{addRecord(w, addBody(w, {kHello})),
                addRecord(w, addBody(w, {kOther.substr(0, 9), kOther.substr(9)}, {1, 0}))};
}

void expectIntact(Expected& e, int firstSlot, int secondSlot) {
  e.files[std::to_string(firstSlot) + ".txt"] = kHello;
  e.files[std::to_string(secondSlot) + ".txt"] = kOther;
}

// Cuts the store's image after `size` bytes.
void truncateTo(StoreWriter& w, uint32_t size) { w.bytes.resize(size); }

// Slot 1, between the intact messages, has a body as long as the whole
// store plus `extra` bytes. Its first block's data runs from behind its
// header to the end of the store; the second block comes just before the
// first, and its data lies within the store too when extra is 0. The body
// then holds what the store holds there, headers, record and index alike.
void addBodyAsLongAsTheStore(StoreWriter& w, Expected& e, uint32_t extra) {
  Intact i = addIntact(w);
  uint32_t second = addBlock(w, "", 0);
  uint32_t first = addBlock(w, "", second);
  addIndex(w, {{i.first, addRecord(w, first), i.second}});
  appendJunk(w, first + 64);  // room for the second block's data
  uint32_t size = currentOffset(w);
  uint32_t firstLength = size - (first + 16);
  uint32_t secondLength = size - firstLength + extra;
  putWord(w, first + 8, firstLength);
  putWord(w, second + 8, secondLength);
  e.slots = 3;
  expectIntact(e, 0, 2);
  if (extra == 0) {
    auto data = [&w](uint32_t block, uint32_t length) {
      return std::string(w.bytes.begin() + block + 16,
                         w.bytes.begin() + block + 16 + length);
    };
    e.files["1.txt"] = data(first, firstLength) + data(second, secondLength);
  } else {
    e.errors = "msgextract: store: message 1: body longer than store; not written\n";
  }
}

// An entry record whose first 16 bytes also make a block header, of the
// body of another record: entry holds kHello, other (a record further on)
// kOther, from a block laid out after entry, and atEntry (further still)
// the body at entry's own offset: 8 bytes of that record.
struct BodyAtEntry {
  uint32_t entry;
  uint32_t other;
  uint32_t atEntry;
  std::string body;
};

BodyAtEntry addBodyAtEntry(StoreWriter& w) {
  BodyAtEntry s;
  s.entry = addRecord(w, addBody(w, {kHello}));
  putWord(w, s.entry + 4, 0);   // mark
  putWord(w, s.entry + 8, 8);   // data: record bytes 16 to 23
  putWord(w, s.entry + 12, 0);  // the chain ends
  s.body.assign(w.bytes.begin() + s.entry + 16, w.bytes.begin() + s.entry + 24);
  uint32_t otherBody = addBody(w, {kOther});
  s.other = addRecord(w, otherBody);
  s.atEntry = addRecord(w, s.entry);
  return s;
}

// Messages whose chains of empty blocks come back on themselves, `chains`
// of them between the intact two, each `tail` blocks and then a loop of
// `loop` more. Block k of every chain lies in row k, the rows far enough
// apart that no read window holds two: with more rows in a loop than the
// store keeps windows, every header a walk visits is a read of the store.
// A walk that catches a loop once it goes round it visits each header a
// few times at most (the loop met within three times the headers before
// its first repeat, and the walk that finds where it begins twice more):
// six reads a block of the store bound the run, the entry records and the
// index included.
void addLoopsFarApart(StoreWriter& w, Expected& e, int chains, int tail, int loop) {
  int rows = tail + loop;
  std::vector<uint32_t> rowStart;
  for (int r = 0; r < rows; ++r) {
    appendJunk(w, 8 * 1024);
    rowStart.push_back(currentOffset(w));
    for (int c = 0; c < chains; ++c)
      addBlock(w, "", 0);
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < chains; ++c)
      putWord(w, rowStart[r] + 16 * c + 12, rowStart[r + 1 < rows ? r + 1 : tail] + 16 * c);
  Intact i = addIntact(w);
  std::vector<std::vector<uint32_t>> pages(1);
  auto enter = [&pages](uint32_t entry) {
    if (pages.back().size() == 51)
      pages.emplace_back();
    pages.back().push_back(entry);
  };
  enter(i.first);
  for (int c = 0; c < chains; ++c) {
    enter(addRecord(w, rowStart[0] + 16 * c));
    e.errors += "msgextract: store: message " + std::to_string(c + 1) +
                ": block chain loops; not written\n";
  }
  enter(i.second);
  addIndex(w, pages);
  e.slots = chains + 2;
  expectIntact(e, 0, chains + 1);
  e.mostReads = 6L * (long(chains) * rows + 3);  // the intact two have three blocks
}

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ComeOutExactly) {
  StoreWriter w = newStore();
  Expected e;
  GetParam().build(w, e);
  MemoryPlatform memory;
  memory.store = w.bytes;
  if (e.mostReads >= 0) {
    // Past its bound the store reads as gone: a walk that went round and
    // round ends here at once, rather than after minutes of reads.
    memory.changeAtRead = e.mostReads;
    memory.changedStore.clear();
  }
  int status = runOn(memory);

  if (e.mostReads >= 0) {
    EXPECT_LE(memory.reads, e.mostReads);
  }
  std::map<std::string, std::string> expectedFiles;
  for (const auto& [name, body] : e.files)
    expectedFiles[name] = textOf(body);
  EXPECT_EQ(memory.files, expectedFiles);
  EXPECT_EQ(memory.errors, e.errors);
  EXPECT_EQ(status, e.status >= 0 ? e.status : e.errors.empty() ? 0 : 1);
  EXPECT_EQ(memory.output, stepsFor(e.slots));
  // But for the output's room, of a fixed size, nothing the run takes grows
  // beyond the store, whatever a damaged one claims.
  for (size_t size : memory.allocationSizes) {
    if (size != kOutputRoom + kHeadRoom) {
      EXPECT_LE(size, w.bytes.size());
    }
  }
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_FALSE(memory.storeOpen);
}

const MessageCase kSoundStores[] = {
    {"threeMessages",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t third = addRecord(w, addBody(w, {"plain\n"}));
       addIndex(w, {{i.first, i.second, third}});
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.files["2.txt"] = "plain\n";
     }},
    {"bodyOffsetZeroIsSkippedWhateverByte28Holds",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t none = addRecord(w, 0, 0xFF);
       addIndex(w, {{i.first, none, i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
     }},
    {"recordsDifferingOnlyInByte28ShareTheirBody",
     [](StoreWriter& w, Expected& e) {
       uint32_t body = addBody(w, {kHello});
       uint32_t a = addRecord(w, body, 0x00);
       uint32_t b = addRecord(w, body, 0xFF);
       addIndex(w, {{a, b}});
       e.slots = 2;
       e.files["0.txt"] = kHello;
     }},
    {"bodyOffsetIsLittleEndianInBytes25To27",
     [](StoreWriter& w, Expected& e) {
       // A body at 0x010203: read the other way round it would be 0x030201,
       // past the end of the store.
       appendJunk(w, 0x010203 - currentOffset(w));
       uint32_t body = addBody(w, {kOther});
       ASSERT_EQ(body, 0x010203u);
       addIndex(w, {{addRecord(w, body)}});
       e.slots = 1;
       e.files["0.txt"] = kOther;
     }},
    {"aBodySeenBeforeIsSkippedAndItsNumberMissing",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t again = addRecord(w, w.bytes[i.first + 25] |
                                         w.bytes[i.first + 26] << 8 |
                                         w.bytes[i.first + 27] << 16);
       addIndex(w, {{i.first}, {again, i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
     }},
    {"markOnTheFirstBlockSkipsAndCountsAsSeen",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t marked = addBody(w, {"secret\n", "more\n"}, {}, kSkippedMark);
       addIndex(w, {{addRecord(w, marked), i.first, addRecord(w, marked), i.second}});
       e.slots = 4;
       expectIntact(e, 1, 3);
     }},
    {"markOnALaterBlockHasNoEffect",
     [](StoreWriter& w, Expected& e) {
       uint32_t second = addBlock(w, "world\n", 0, kSkippedMark);
       uint32_t first = addBlock(w, "hello ", second);
       addIndex(w, {{addRecord(w, first)}});
       e.slots = 1;
       e.files["0.txt"] = "hello world\n";
     }},
    {"threeBlocksStoredOutOfOrder",
     [](StoreWriter& w, Expected& e) {
       uint32_t body = addBody(w, {"first\n", "second\r\n", "third"}, {2, 0, 1});
       addIndex(w, {{addRecord(w, body)}});
       e.slots = 1;
       e.files["0.txt"] = "first\nsecond\r\nthird";
     }},
    {"emptyBodyGivesAnEmptyFile",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, addRecord(w, addBody(w, {""})), i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.files["1.txt"] = "";
     }},
    {"emptyBlocksInsideAChain",
     [](StoreWriter& w, Expected& e) {
       addIndex(w, {{addRecord(w, addBody(w, {"", "a\n", "", "", "b"}, {4, 3, 2, 1, 0}))}});
       e.slots = 1;
       e.files["0.txt"] = "a\nb";
     }},
    {"controlBytesPassUnchanged",
     [](StoreWriter& w, Expected& e) {
       std::string body("lf\ncrlf\r\n\x1a\0end\r", 16);
       addIndex(w, {{addRecord(w, addBody(w, {body}))}});
       e.slots = 1;
       e.files["0.txt"] = body;
     }},
    {"namesHaveNoLeadingZeros",
     [](StoreWriter& w, Expected& e) {
       std::vector<uint32_t> page;
       for (int k = 0; k < 12; ++k) {
         std::string body = "message " + std::to_string(k) + "\n";
         page.push_back(addRecord(w, addBody(w, {body})));
         e.files[std::to_string(k) + ".txt"] = body;
       }
       addIndex(w, {page});
       e.slots = 12;
     }},
    {"bodyExactlyAsLongAsTheStore",
     [](StoreWriter& w, Expected& e) { addBodyAsLongAsTheStore(w, e, 0); }},
    {"bodyAtAnEntryRecordAfterEntryOffsetsStopRising",
     [](StoreWriter& w, Expected& e) {
       // The index names the second intact record before the first, so the
       // entry offsets stop rising at once and the scan takes every one of
       // them into its set of offsets seen. Slot 2's body starts where the
       // record of slot 3 starts: its header and data lie in the 25 bytes
       // of the record that the record does not use.
       Intact i = addIntact(w);
       uint32_t host = addRecord(w, addBody(w, {"the host's own body\n"}));
       putWord(w, host + 4, 0);  // no mark
       putWord(w, host + 8, 7);
       putWord(w, host + 12, 0);
       for (int k = 0; k < 7; ++k)
         w.bytes[host + 16 + k] = static_cast<unsigned char>("hosted\n"[k]);
       uint32_t guest = addRecord(w, host);
       addIndex(w, {{i.second, i.first, guest, host}});
       e.slots = 4;
       expectIntact(e, 1, 0);
       e.files["2.txt"] = "hosted\n";
       e.files["3.txt"] = "the host's own body\n";
     }},
    // Body offsets that rise for a while: new without a look-up; then one
    // equal to the last, and later ones back below it, which must be found
    // among the bodies recorded while they rose.
    {"bodiesRiseThenComeBack",
     [](StoreWriter& w, Expected& e) {
       std::vector<uint32_t> b;
       for (int k = 0; k < 4; ++k)
         b.push_back(addBody(w, {"body " + std::to_string(k) + "\n"}));
       std::vector<uint32_t> page;
       for (uint32_t body : {b[0], b[1], 0u, b[2], b[2], b[1], b[0], b[3], b[3]})
         page.push_back(addRecord(w, body));
       addIndex(w, {page});
       e.slots = 9;
       e.files["0.txt"] = "body 0\n";
       e.files["1.txt"] = "body 1\n";
       e.files["3.txt"] = "body 2\n";
       e.files["7.txt"] = "body 3\n";
     }},
    {"aBodyBelowTheRiseCanStillBeNew",
     [](StoreWriter& w, Expected& e) {
       std::vector<uint32_t> b;
       for (int k = 0; k < 3; ++k)
         b.push_back(addBody(w, {"body " + std::to_string(k) + "\n"}));
       addIndex(w, {{addRecord(w, b[1]), addRecord(w, b[2]), addRecord(w, b[0]),
                     addRecord(w, b[1])}});
       e.slots = 4;
       e.files["0.txt"] = "body 1\n";
       e.files["1.txt"] = "body 2\n";
       e.files["2.txt"] = "body 0\n";
     }},
    // A body whose first header lies where an entry record starts, looked
    // up in the set of bodies seen (its offset is below the body before
    // it): the entry offsets the index scan kept in that set must not count
    // as bodies, whether the scan kept them (the entries fall) or not.
    {"aBodyAtAnEntryOffsetIsWrittenEntriesRising",
     [](StoreWriter& w, Expected& e) {
       BodyAtEntry s = addBodyAtEntry(w);
       addIndex(w, {{s.entry, s.other, s.atEntry}});
       e.slots = 3;
       e.files["0.txt"] = kHello;
       e.files["1.txt"] = kOther;
       e.files["2.txt"] = s.body;
     }},
    {"aBodyAtAnEntryOffsetIsWrittenEntriesFalling",
     [](StoreWriter& w, Expected& e) {
       BodyAtEntry s = addBodyAtEntry(w);
       addIndex(w, {{s.other, s.atEntry, s.entry}});
       e.slots = 3;
       e.files["0.txt"] = kOther;
       e.files["1.txt"] = s.body;
       e.files["2.txt"] = kHello;
     }},
    {"noEntriesNoOutput",
     [](StoreWriter& w, Expected&) {
       addIntact(w);
       addIndex(w, {});
     }},
    // Just long enough for the index word, which leads to a page at 20
    // whose entry 0, bytes 44 to 47, is zero: an index of no messages.
    {"storeOfExactly52Bytes",
     [](StoreWriter& w, Expected&) {
       putWord(w, 44, 0);
       putWord(w, 48, 20);
       ASSERT_EQ(w.bytes.size(), 52u);
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Sound, Messages, testing::ValuesIn(kSoundStores),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Damage: each row names the damaged message on standard error and makes
// the exit status 1, and the intact messages of the same store come out.
const MessageCase kDamagedStores[] = {
    {"storeTooShortForAnIndex",
     [](StoreWriter& w, Expected& e) {
       truncateTo(w, 51);
       e.errors = "msgextract: store: does not look like a message store (store too "
                  "short to hold an index)\n";
       e.status = 2;
     }},
    {"indexRunsToTheEndOfTheStore",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first}, {i.second}}, false);
       e.slots = 2;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: store: index runs past end of store\n";
     }},
    {"entryRecordPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, 0xFFFFFFF0u, i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: store: message 1: entry record past end of store; not written\n";
     }},
    {"entryRecordCutInsideItsBodyOffset",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, i.second, currentOffset(w) + 636 * 2}});
       appendJunk(w, 27);  // a record whose byte 27 is missing
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: store: message 2: entry record past end of store; not written\n";
     }},
    {"entryRecordWithoutByte28IsWhole",
     [](StoreWriter& w, Expected& e) {
       uint32_t body = addBody(w, {kOther});
       addIndex(w, {{currentOffset(w) + 636 * 2}});
       addRecord(w, body);
       truncateTo(w, currentOffset(w) - 1);
       e.slots = 1;
       e.files["0.txt"] = kOther;
     }},
    {"firstHeaderPastTheEndThenTheSameBodyAgain",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t away = addRecord(w, 0xFFFFF0);
       uint32_t again = addRecord(w, 0xFFFFF0);
       addIndex(w, {{away, i.first, again, i.second}});
       e.slots = 4;
       expectIntact(e, 1, 3);
       e.errors = "msgextract: store: message 0: block header past end of store; not written\n";
     }},
    {"firstHeaderCutShort",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t cut = addRecord(w, 0);
       addIndex(w, {{i.first, cut, i.second}});
       uint32_t header = currentOffset(w);
       w.bytes[cut + 25] = header & 0xFF;
       w.bytes[cut + 26] = header >> 8 & 0xFF;
       w.bytes[cut + 27] = header >> 16 & 0xFF;
       appendJunk(w, 15);
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: store: message 1: block header past end of store; not written\n";
     }},
    {"laterHeaderPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t broken = addBlock(w, "start", 0xFFFFFFFFu);
       addIndex(w, {{i.first, i.second, addRecord(w, broken)}});
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: store: message 2: block header past end of store; not written\n";
     }},
    {"chainLoopsOntoItself",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t self = addBlock(w, "", 0);
       putWord(w, self + 12, self);
       addIndex(w, {{addRecord(w, self), i.first, i.second}});
       e.slots = 3;
       expectIntact(e, 1, 2);
       e.errors = "msgextract: store: message 0: block chain loops; not written\n";
     }},
    {"chainLoopsBackInTheMiddle",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t body = addBody(w, {"", "", "", "", "", "", ""});
       // The last of seven empty blocks leads back to the third.
       uint32_t third = body + 16 * 2, last = body + 16 * 6;
       putWord(w, last + 12, third);
       addIndex(w, {{i.first, addRecord(w, body), i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: store: message 1: block chain loops; not written\n";
     }},
    // A loop of six headers: longer than the loop check's first stretch,
    // and than the store keeps windows.
    {"chainLoopsThroughBlocksFarApart",
     [](StoreWriter& w, Expected& e) { addLoopsFarApart(w, e, 1, 2, 6); }},
    {"bodyLongerThanTheStore",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t huge = addBlock(w, "x", 0);
       putWord(w, huge + 8, 0x7FFFFFFFu);
       addIndex(w, {{i.first, addRecord(w, huge), i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: store: message 1: body longer than store; not written\n";
     }},
    {"bodyOneByteLongerThanTheStore",
     [](StoreWriter& w, Expected& e) { addBodyAsLongAsTheStore(w, e, 1); }},
    {"lengthsAddingUpPast32Bits",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       // 0xFFFFFFFF + 2 wraps to 1 in 32 bits: a body of one byte.
       uint32_t second = addBlock(w, "ab", 0);
       uint32_t first = addBlock(w, "", second);
       putWord(w, first + 8, 0xFFFFFFFFu);
       addIndex(w, {{i.first, i.second, addRecord(w, first)}});
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: store: message 2: body longer than store; not written\n";
     }},
    {"bodyDataPastTheEndIsZeroFilled",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, i.second, currentOffset(w) + 636 * 2}});
       uint32_t body = currentOffset(w) + 29;
       addRecord(w, body);
       addBlock(w, "0123456789", 0);
       truncateTo(w, currentOffset(w) - 4);
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.files["2.txt"] = std::string("012345\0\0\0\0", 10);
       e.errors = "msgextract: store: message 2 (2.txt): body data past end of store\n";
     }},
    {"middleBlocksDataPastTheEndIsZeroFilledInItsPlace",
     [](StoreWriter& w, Expected& e) {
       // first -> middle -> last, the middle block laid out last, where the
       // end of the store cuts its data: 6 of its 10 bytes are there. The
       // last block's data still comes after all ten.
       Intact i = addIntact(w);
       uint32_t last = addBlock(w, "last\n", 0);
       uint32_t first = addBlock(w, "first\n", 0);
       addIndex(w, {{i.first, i.second, currentOffset(w) + 636 * 2}});
       addRecord(w, first);
       uint32_t middle = addBlock(w, "middle", last);
       putWord(w, middle + 8, 10);
       putWord(w, first + 12, middle);
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.files["2.txt"] = std::string("first\nmiddle\0\0\0\0last\n", 21);
       e.errors = "msgextract: store: message 2 (2.txt): body data past end of store\n";
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Damaged, Messages, testing::ValuesIn(kDamagedStores),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Points the entry record at `record` to bodyOffset.
void setBodyOffset(StoreWriter& w, uint32_t record, uint32_t bodyOffset) {
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(bodyOffset >> (8 * i));
}

// What the store holds from `from` to its end, then `zeros` zero bytes.
std::string storeFrom(const StoreWriter& w, uint32_t from, size_t zeros = 0) {
  return std::string(w.bytes.begin() + from, w.bytes.end()) + std::string(zeros, '\0');
}

// Two messages whose blocks lie at the end of the store, the last 32 bytes:
// the later block's data lies wholly past the end, firstClaim bytes of it;
// the earlier block's data starts with the later block's header and runs
// on as long as the store. Their zeros add up to the store's size plus
// firstClaim - 16: within it for 16, past it by one for 17.
void addZerosToTheStoresSize(StoreWriter& w, Expected& e, uint32_t firstClaim) {
  uint32_t a = addRecord(w, 0), b = addRecord(w, 0);
  addIndex(w, {{a, b}});
  uint32_t early = addBlock(w, "", 0);
  uint32_t late = addBlock(w, "", 0);
  uint32_t size = currentOffset(w);
  putWord(w, late + 8, firstClaim);
  putWord(w, early + 8, size);
  setBodyOffset(w, a, late);
  setBodyOffset(w, b, early);
  e.slots = 2;
  e.files["0.txt"] = std::string(firstClaim, '\0');
  e.errors = "msgextract: store: message 0 (0.txt): body data past end of store\n";
  if (firstClaim <= 16) {
    e.files["1.txt"] = storeFrom(w, late, size - 16);
    e.errors += "msgextract: store: message 1 (1.txt): body data past end of store\n";
  } else {
    e.errors += "msgextract: store: message 1: blocks overlap other messages; not written\n";
  }
}

// Two one-block messages whose data runs from behind their headers, at 52
// and 76, to the end of the store: with their headers they read twice the
// store's size less 52 + 76 bytes. The blocks of more messages follow them,
// then the records and the index.
struct ReadToTheEnd {
  uint32_t first;
  uint32_t second;
  uint32_t size;
};

ReadToTheEnd startReadsToTheEnd(StoreWriter& w) {
  ReadToTheEnd r;
  r.first = addBlock(w, "12345678", 0);
  r.second = addBlock(w, "", 0);
  EXPECT_EQ(r.first, 52u);
  EXPECT_EQ(r.second, 76u);
  return r;
}

void finishReadsToTheEnd(StoreWriter& w, Expected& e, ReadToTheEnd& r,
                         const std::vector<uint32_t>& moreBodies) {
  std::vector<uint32_t> entries = {addRecord(w, r.first), addRecord(w, r.second)};
  for (uint32_t body : moreBodies)
    entries.push_back(addRecord(w, body));
  addIndex(w, {entries});
  r.size = currentOffset(w);
  putWord(w, r.first + 8, r.size - r.first - 16);
  putWord(w, r.second + 8, r.size - r.second - 16);
  e.slots = static_cast<int>(entries.size());
}

// A third message reads the rest of twice the store's size in its data,
// and `over` bytes more.
void addDataToTwiceTheStore(StoreWriter& w, Expected& e, uint32_t over) {
  ReadToTheEnd r = startReadsToTheEnd(w);
  uint32_t third = addBlock(w, "", 0);
  finishReadsToTheEnd(w, e, r, {third});
  uint32_t rest = r.first + r.second - 16;  // 2S - (S - 52) - (S - 76) - 16
  putWord(w, third + 8, rest + over);
  e.files["0.txt"] = storeFrom(w, r.first + 16);
  e.files["1.txt"] = storeFrom(w, r.second + 16);
  if (over == 0)
    e.files["2.txt"] = std::string(w.bytes.begin() + third + 16,
                                   w.bytes.begin() + third + 16 + rest);
  else
    e.errors = "msgextract: store: message 2: blocks overlap other messages; not written\n";
}

// Hostile stores: blocks that overlap, so that a small store names far more
// bytes than it holds. The run reads at most twice the store's size (16 per
// header that a chain's walk reads, and the data inside the store of each
// body written) and writes at most its size in zeros for data past its end;
// a slot beyond either is damaged, with no file.
const MessageCase kHostileStores[] = {
    {"slotsSharingOneChainOfEmptyBlocks",
     [](StoreWriter& w, Expected& e) {
       // Thirty one-block messages "m\n" that all go on into one chain of
       // twenty empty blocks: 21 headers a walk, 338 bytes a message.
       uint32_t shared = addBody(w, std::vector<std::string>(20, ""));
       std::vector<uint32_t> entries;
       for (int k = 0; k < 30; ++k)
         entries.push_back(addRecord(w, addBlock(w, "m\n", shared)));
       addIndex(w, {entries});
       // 2 × 3054 = 6108 bytes: 18 messages take 6084, and the walk of the
       // 19th passes the limit at its second header.
       EXPECT_EQ(w.bytes.size(), 3054u);
       e.slots = 30;
       for (int k = 0; k < 18; ++k)
         e.files[std::to_string(k) + ".txt"] = "m\n";
       for (int k = 18; k < 30; ++k)
         e.errors += "msgextract: store: message " + std::to_string(k) + ": blocks overlap other messages; not written\n";
     }},
    {"blocksWhoseDataRunsOverTheRestOfTheStore",
     [](StoreWriter& w, Expected& e) {
       // Ten one-block messages; each block's data runs from behind its
       // header over the blocks after it, the records and the index, to the
       // end of the store. Message k at 52 + 20k reads S - 52 - 20k bytes:
       // two fit in twice the store's size, the third does not.
       std::vector<uint32_t> blocks, entries;
       for (int k = 0; k < 10; ++k)
         blocks.push_back(addBlock(w, "abcd", 0));
       for (uint32_t block : blocks)
         entries.push_back(addRecord(w, block));
       addIndex(w, {entries});
       uint32_t size = currentOffset(w);
       for (uint32_t block : blocks)
         putWord(w, block + 8, size - block - 16);
       e.slots = 10;
       e.files["0.txt"] = storeFrom(w, blocks[0] + 16);
       e.files["1.txt"] = storeFrom(w, blocks[1] + 16);
       for (int k = 2; k < 10; ++k)
         e.errors += "msgextract: store: message " + std::to_string(k) + ": blocks overlap other messages; not written\n";
     }},
    {"blocksClaimingDataFarPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       // Four one-block messages whose headers are the store's last 64
       // bytes, each claiming half the store's size in data: 48, 32, 16 and
       // 0 bytes of it inside, the rest written as zeros. Two of them take
       // nearly the store's size in zeros; a third would pass it.
       std::vector<uint32_t> entries;
       for (int k = 0; k < 4; ++k)
         entries.push_back(addRecord(w, 0));
       addIndex(w, {entries});
       std::vector<uint32_t> blocks;
       for (int k = 0; k < 4; ++k)
         blocks.push_back(addBlock(w, "", 0));
       uint32_t half = currentOffset(w) / 2;
       for (int k = 0; k < 4; ++k) {
         putWord(w, blocks[k] + 8, half);
         setBodyOffset(w, entries[k], blocks[k]);
       }
       e.slots = 4;
       e.files["0.txt"] = storeFrom(w, blocks[0] + 16, half - 48);
       e.files["1.txt"] = storeFrom(w, blocks[1] + 16, half - 32);
       e.errors = "msgextract: store: message 0 (0.txt): body data past end of store\n"
                  "msgextract: store: message 1 (1.txt): body data past end of store\n"
                  "msgextract: store: message 2: blocks overlap other messages; not written\n"
                  "msgextract: store: message 3: blocks overlap other messages; not written\n";
     }},
    {"chainLoopsAfterAPrefixBeforeItsLengthPassesTheStore",
     [](StoreWriter& w, Expected& e) {
       // a -> b -> c -> d -> c. c claims just over half the store: counted
       // once, the body fits in the store; counted again it would not. The
       // loop is named where the chain first turns back, at d.
       Intact i = addIntact(w);
       uint32_t d = addBlock(w, "d", 0);
       uint32_t c = addBlock(w, "c", d);
       uint32_t b = addBlock(w, "b", c);
       uint32_t a = addBlock(w, "a", b);
       putWord(w, d + 12, c);
       addIndex(w, {{i.first, addRecord(w, a), i.second}});
       putWord(w, c + 8, currentOffset(w) / 2 + 1);
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: store: message 1: block chain loops; not written\n";
     }},
    // A header as the store's last 16 bytes claims the store's size in
    // data, all of it past the end: exactly the zeros the run may write.
    {"headerAtTheEndClaimingTheStoresSize",
     [](StoreWriter& w, Expected& e) {
       uint32_t entry = addRecord(w, 0);
       addIndex(w, {{entry}});
       uint32_t header = addBlock(w, "", 0);
       uint32_t size = currentOffset(w);
       putWord(w, header + 8, size);
       setBodyOffset(w, entry, header);
       e.slots = 1;
       e.files["0.txt"] = std::string(size, '\0');
       e.errors = "msgextract: store: message 0 (0.txt): body data past end of store\n";
     }},
    {"zerosAddingUpToTheStoresSize",
     [](StoreWriter& w, Expected& e) { addZerosToTheStoresSize(w, e, 16); }},
    {"zerosOneByteOverTheStoresSize",
     [](StoreWriter& w, Expected& e) { addZerosToTheStoresSize(w, e, 17); }},
    {"dataReadAddingUpToTwiceTheStore",
     [](StoreWriter& w, Expected& e) { addDataToTwiceTheStore(w, e, 0); }},
    {"dataReadOneByteOverTwiceTheStore",
     [](StoreWriter& w, Expected& e) { addDataToTwiceTheStore(w, e, 1); }},
    {"headersReadAddingUpToTwiceTheStore",
     [](StoreWriter& w, Expected& e) {
       // After the two messages to the end, 128 bytes are left: the eight
       // headers of an empty third body. Then the budget is spent: the
       // fourth message's one header is refused, and the fifth's, which
       // claims more than the store, is named for that first.
       ReadToTheEnd r = startReadsToTheEnd(w);
       uint32_t eight = addBody(w, std::vector<std::string>(8, ""));
       uint32_t fourth = addBlock(w, "", 0);
       uint32_t fifth = addBlock(w, "", 0);
       finishReadsToTheEnd(w, e, r, {eight, fourth, fifth});
       EXPECT_EQ(r.first + r.second, 8u * 16);
       putWord(w, fifth + 8, r.size + 1);
       e.files["0.txt"] = storeFrom(w, r.first + 16);
       e.files["1.txt"] = storeFrom(w, r.second + 16);
       e.files["2.txt"] = "";
       e.errors = "msgextract: store: message 3: blocks overlap other messages; not written\n"
                  "msgextract: store: message 4: body longer than store; not written\n";
     }},
    // Two thousand long loops: each walk that ran on around its loop up to
    // the run's budget would read the store over and over, for every one.
    {"twoThousandChainsEachALongLoopOfBlocksFarApart",
     [](StoreWriter& w, Expected& e) { addLoopsFarApart(w, e, 2000, 3, 9); }},
    {"indexStartsPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, i.second}});
       putWord(w, 48, currentOffset(w) + 100);
       e.errors = "msgextract: store: does not look like a message store (index runs "
                  "past end of store)\n";
       e.status = 2;
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Hostile, Messages, testing::ValuesIn(kHostileStores),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
