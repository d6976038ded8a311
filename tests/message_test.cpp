// Whole runs over small stores, one row per rule of message extraction and
// per kind of damage. Every row checks the files, standard output, standard
// error and exit status exactly, and that no allocation was larger than the
// store and none was left behind.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "extraction/message.h"
#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

struct Expected {
  int slots = 0;
  std::map<std::string, std::string> files;  // name -> body, before translation
  std::string errors;
  int status = 0;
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

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ComeOutExactly) {
  StoreWriter w = newStore();
  Expected e;
  GetParam().build(w, e);
  MemoryPlatform memory;
  memory.store = w.bytes;
  int status = runOn(memory);

  std::map<std::string, std::string> expectedFiles;
  for (const auto& [name, body] : e.files)
    expectedFiles[name] = textOf(body);
  EXPECT_EQ(memory.files, expectedFiles);
  EXPECT_EQ(memory.errors, e.errors);
  EXPECT_EQ(status, e.status);
  EXPECT_EQ(memory.output, stepsFor(e.slots));
  EXPECT_LE(memory.largestAllocation, w.bytes.size());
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
};

INSTANTIATE_TEST_SUITE_P(
    Sound, Messages, testing::ValuesIn(kSoundStores),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Damage: each row names the damaged slot on standard error and leaves the
// exit status at 0, and the intact messages of the same store come out.
const MessageCase kDamagedStores[] = {
    {"storeTooShortForAnIndex",
     [](StoreWriter& w, Expected&) { truncateTo(w, 51); }},
    {"indexRunsToTheEndOfTheStore",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first}, {i.second}}, false);
       e.slots = 2;
       expectIntact(e, 0, 1);
     }},
    {"entryRecordPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, 0xFFFFFFF0u, i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: slot 1: entry record past end of store\n";
     }},
    {"entryRecordCutInsideItsBodyOffset",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       addIndex(w, {{i.first, i.second, currentOffset(w) + 636 * 2}});
       appendJunk(w, 27);  // a record whose byte 27 is missing
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: slot 2: entry record past end of store\n";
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
       e.errors = "msgextract: slot 0: block header past end of store\n";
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
       e.errors = "msgextract: slot 1: block header past end of store\n";
     }},
    {"laterHeaderPastTheEnd",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t broken = addBlock(w, "start", 0xFFFFFFFFu);
       addIndex(w, {{i.first, i.second, addRecord(w, broken)}});
       e.slots = 3;
       expectIntact(e, 0, 1);
       e.errors = "msgextract: slot 2: block header past end of store\n";
     }},
    {"chainLoopsOntoItself",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t self = addBlock(w, "", 0);
       putWord(w, self + 12, self);
       addIndex(w, {{addRecord(w, self), i.first, i.second}});
       e.slots = 3;
       expectIntact(e, 1, 2);
       e.errors = "msgextract: slot 0: block chain loops\n";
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
       e.errors = "msgextract: slot 1: block chain loops\n";
     }},
    {"bodyLongerThanTheStore",
     [](StoreWriter& w, Expected& e) {
       Intact i = addIntact(w);
       uint32_t huge = addBlock(w, "x", 0);
       putWord(w, huge + 8, 0x7FFFFFFFu);
       addIndex(w, {{i.first, addRecord(w, huge), i.second}});
       e.slots = 3;
       expectIntact(e, 0, 2);
       e.errors = "msgextract: slot 1: body longer than store\n";
     }},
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
       e.errors = "msgextract: slot 2: body longer than store\n";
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
       e.errors = "msgextract: slot 2: body data past end of store\n";
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Damaged, Messages, testing::ValuesIn(kDamagedStores),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
