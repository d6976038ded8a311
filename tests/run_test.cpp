// The run's answers when something goes wrong outside the store's bytes:
// the store cannot be opened, memory or an output file fails, the store
// does not close.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "extraction/index.h"
#include "extraction/message.h"
#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// Three one-block messages, "one\n", "two\n", "three\n".
std::vector<unsigned char> threeMessages() {
  return makeStore({{"one\n"}, {"two\n"}, {"three\n"}});
}

TEST(Run, AStoreThatCannotBeOpenedIsReportedAndNothingElseHappens) {
  MemoryPlatform memory;
  memory.openError = ENOENT;
  EXPECT_EQ(runOn(memory), 2);  // nothing could be read
  EXPECT_EQ(memory.errors,
            std::string("msgextract: cannot open store: ") + strerror(ENOENT) + "\n");
  EXPECT_EQ(memory.output, "");
  EXPECT_TRUE(memory.files.empty());
}

struct FailureCase {
  const char* name;
  long failAllocation;                       // -1: none
  std::map<std::string, int> failingFiles;
  size_t failingFileAfter;                   // bytes of text before it fails
  int closeResult;
  std::vector<std::string> files;            // the files that come out
  std::string errors;
  int status;
  std::string output;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RunFailures : public testing::TestWithParam<FailureCase> {};

// A message that cannot be written out is named on standard error and the
// run goes on with the next slot and every progress step; the exit status
// then says the run failed. A failed close of the store wins over all.
TEST_P(RunFailures, AreReportedAndTheRunGoesOn) {
  const FailureCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = threeMessages();
  memory.failAllocation = c.failAllocation;
  memory.failingFiles = c.failingFiles;
  memory.failingFileAfter = c.failingFileAfter;
  memory.closeResult = c.closeResult;
  EXPECT_EQ(runOn(memory), c.status);
  EXPECT_EQ(memory.errors, c.errors);
  EXPECT_EQ(memory.output, c.output);
  std::vector<std::string> names;
  for (const auto& file : memory.files)
    names.push_back(file.first);
  EXPECT_EQ(names, c.files);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_EQ(checkHeldBlocks(memory), 0);
  EXPECT_FALSE(memory.storeOpen);
}

const std::string kAllSteps = "0%\r33%\r66%\r";
const std::string kEisdir = strerror(EISDIR);
const std::string kEfbig = strerror(EFBIG);
const std::string kNoMemory = strerror(ENOMEM);
const std::string kQuota = strerror(EDQUOT);

INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailures,
    testing::Values(
        FailureCase{"ordinaryRun", -1, {}, 0, 0, {"0.txt", "1.txt", "2.txt"}, "", 0, kAllSteps},
        FailureCase{"fileInTheWay", -1, {{"1.txt", EISDIR}}, 0, 0, {"0.txt", "2.txt"},
                    "msgextract: store: message 1 (1.txt): " + kEisdir + "\n", 1, kAllSteps},
        FailureCase{"diskFull", -1, {{"1.txt", EFBIG}, {"2.txt", EFBIG}}, 0, 0, {"0.txt"},
                    "msgextract: store: message 1 (1.txt): " + kEfbig + "\n" + "msgextract: store: message 2 (2.txt): " + kEfbig + "\n",
                    1, kAllSteps},
        // A quota reached fails every later file alike, as a full disk
        // does: one line for the folder.
        FailureCase{"quotaReached", -1, {{"1.txt", EDQUOT}, {"2.txt", EDQUOT}}, 0, 0, {"0.txt"},
                    "msgextract: store: cannot write into the current folder: " + kQuota + "\n",
                    1, kAllSteps},
        // Some of the text reached the file before the write failed: the
        // file is gone all the same, none of it cut short.
        FailureCase{"diskFullPartway", -1, {{"2.txt", EFBIG}}, 3, 0, {"0.txt", "1.txt"},
                    "msgextract: store: message 2 (2.txt): " + kEfbig + "\n", 1, kAllSteps},
        // Allocations: 0 the table, 1 the set, 2 the output's room, taken by
        // the first message and kept; a small body takes none.
        FailureCase{"noMemoryForTheTable", 0, {}, 0, 0, {}, "msgextract: store: out of memory\n",
                    1, ""},
        FailureCase{"noMemoryForTheSet", 1, {}, 0, 0, {}, "msgextract: store: out of memory\n",
                    1, ""},
        // The message that found no room fails alone: the next one asks again.
        FailureCase{"noMemoryForTheRoom", 2, {}, 0, 0, {"1.txt", "2.txt"},
                    "msgextract: store: message 0 (0.txt): " + kNoMemory + "\n", 1, kAllSteps},
        FailureCase{"storeDoesNotClose", -1, {}, 0, -1, {"0.txt", "1.txt", "2.txt"}, "", -1,
                    kAllSteps},
        FailureCase{"storeDoesNotCloseAfterAFailedFile", -1, {{"0.txt", EISDIR}}, 0, -1,
                    {"1.txt", "2.txt"}, "msgextract: store: message 0 (0.txt): " + kEisdir + "\n", -1, kAllSteps}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });


// One store with a slot of every kind, in this order: a whole body, the
// same body again, no body, a body marked deleted, a body whose header lies
// past the end, and a body whose data runs past the end.
std::vector<unsigned char> everyKindOfSlot() {
  StoreWriter w = newStore();
  uint32_t whole = addBody(w, {"whole\n"});
  uint32_t deleted = addBody(w, {"deleted\n"}, {}, kSkippedMark);
  std::vector<uint32_t> entries = {addRecord(w, whole), addRecord(w, whole), addRecord(w, 0),
                                   addRecord(w, deleted), addRecord(w, 0xFFFFFF),
                                   addRecord(w, 0)};
  addIndex(w, {entries});
  uint32_t cut = addBlock(w, "cut", 0);
  putWord(w, cut + 8, 3 + 5);
  putWord(w, entries[5] + kBodyOffsetAt, cut);
  return w.bytes;
}

struct CountsCase {
  const char* name;
  std::vector<unsigned char> store;
  int openError;
  std::map<std::string, int> failingFiles;
  int status;
  // entries, written, repeats, empty, deleted, damaged, not written, not
  // reached
  std::vector<long> counts;
};

void PrintTo(const CountsCase& c, std::ostream* out) { *out << c.name; }

std::vector<long> countsOf(const RunCounts& c) {
  return {c.entries, c.written, c.repeats, c.empty, c.deleted, c.damaged, c.notWritten,
          c.notReached};
}

class RunCountsBySlot : public testing::TestWithParam<CountsCase> {};

// The page shows these counts and this status as the run's outcome: each
// slot is counted once, under what became of it, and a file that is not a
// store is told from a store with no messages.
TEST_P(RunCountsBySlot, SayWhatBecameOfEachSlot) {
  const CountsCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = c.store;
  memory.openError = c.openError;
  memory.failingFiles = c.failingFiles;
  StoreRequest request = {"store", "", false, false, false, kTextFiles, false};
  RunCounts counts;
  EXPECT_EQ(runExtraction(memoryPlatform(memory), request, counts), c.status);
  EXPECT_EQ(countsOf(counts), c.counts);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RunCountsBySlot,
    testing::Values(
        // The body cut short is damaged, though its file is written.
        CountsCase{"everyKind", everyKindOfSlot(), 0, {}, 1, {6, 1, 1, 1, 1, 2, 0, 0}},
        CountsCase{"aFileNotWritten", everyKindOfSlot(), 0, {{"0.txt", EISDIR}}, 1,
                   {6, 0, 1, 1, 1, 2, 1, 0}},
        CountsCase{"noMessages", makeStore({}), 0, {}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        CountsCase{"notAStore", {'n', 'o', 't', '\n'}, 0, {}, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        CountsCase{"cannotOpen", threeMessages(), ENOENT, {}, 2, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<CountsCase>& info) { return info.param.name; });

// A store that a mail program is still writing can change between the two
// walks over the index, or at any later read. Its index here has 40 pages;
// it changes from one entry a page to 51 (more slots than the first walk
// counted, for a table sized by that count) or back. Every entry record
// leads to one of four bodies. Whenever the change comes, the run must end
// with every block released and write only those bodies.
const int kChangingPages = 40;

struct ChangingStore {
  std::vector<unsigned char> onePerPage;
  std::vector<unsigned char> fullPages;
  std::vector<std::string> texts;  // the files a run may write
};

ChangingStore changingStore() {
  const int pages = kChangingPages;
  ChangingStore c;
  StoreWriter w = newStore();
  std::vector<uint32_t> bodies;
  for (int b = 0; b < 4; ++b) {
    std::string body = "body " + std::to_string(b) + "\nof a store in flux\n";
    bodies.push_back(addBody(w, {body}));
    c.texts.push_back(textOf(body));
  }
  std::vector<std::vector<uint32_t>> index(pages);
  for (int p = 0; p < pages; ++p)
    for (int j = 0; j < 51; ++j)
      index[p].push_back(addRecord(w, bodies[(p + j) % 4]));
  uint32_t first = addIndex(w, index);
  c.fullPages = w.bytes;
  for (int p = 0; p < pages; ++p)
    putWord(w, first + p * kIndexPageSize + kIndexPageHeadSize + kIndexEntrySize, 0);
  c.onePerPage = w.bytes;
  return c;
}

struct ChangeCase {
  const char* name;
  bool grows;  // from one entry a page to 51, or back
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class StoreChangingUnderTheRun : public testing::TestWithParam<ChangeCase> {};

TEST_P(StoreChangingUnderTheRun, NeverOverrunsTheTableNorHangs) {
  const ChangingStore c = changingStore();
  const std::vector<unsigned char>& before = GetParam().grows ? c.onePerPage : c.fullPages;
  const std::vector<unsigned char>& after = GetParam().grows ? c.fullPages : c.onePerPage;
  MemoryPlatform unchanged;
  unchanged.store = before;
  ASSERT_EQ(runOn(unchanged), 0);
  const long mostSlots = kChangingPages * 51;

  // Every read of the unchanged run is a moment at which the store can
  // change, the second walk's first read among them.
  for (long at = 0; at <= unchanged.reads; ++at) {
    MemoryPlatform memory;
    memory.store = before;
    memory.changedStore = after;
    memory.changeAtRead = at;
    EXPECT_EQ(runOn(memory), 0) << "change at read " << at;
    EXPECT_EQ(memory.blocksHeld, 0) << "change at read " << at;
    EXPECT_EQ(checkHeldBlocks(memory), 0) << "change at read " << at;
    EXPECT_EQ(memory.errors, "") << "change at read " << at;
    for (const auto& file : memory.files)
      EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), file.second), c.texts.end())
          << file.first << ", change at read " << at;
    bool someSteps = false;
    for (long slots = 0; slots <= mostSlots && !someSteps; ++slots)
      someSteps = memory.output == stepsFor(slots);
    EXPECT_TRUE(someSteps) << "the steps of no table the first walk could size, change at read "
                           << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StoreChangingUnderTheRun,
    testing::Values(ChangeCase{"MoreEntries", true}, ChangeCase{"FewerEntries", false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// Progress reaches its reader while the run goes on: a terminal has every
// step of the slots before a file as that file begins, and nothing more; a
// file or pipe has whole steps of them, all but at most one block of 512
// bytes.
TEST(Run, ProgressIsOutBeforeEachFileBegins) {
  const int slots = 410;
  std::vector<std::vector<std::string>> bodies;
  for (int k = 0; k < slots; ++k)
    bodies.push_back({"message " + std::to_string(k) + "\n"});
  std::vector<std::string> before = {""};  // the steps of the slots before slot k
  for (long long k = 0; k < slots; ++k)
    before.push_back(before.back() + std::to_string(k * 100 / slots) + "%\r");
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    MemoryPlatform memory;
    memory.store = makeStore(bodies);
    memory.charDevice = terminal;
    ASSERT_EQ(runOn(memory), 0);
    ASSERT_EQ(memory.outputAtBegin.size(), static_cast<size_t>(slots));
    for (size_t k = 0; k < memory.outputAtBegin.size(); ++k) {
      const std::string& shown = memory.outputAtBegin[k];
      if (terminal) {
        ASSERT_EQ(shown, before[k]) << "as " << k << ".txt began";
      } else {
        ASSERT_EQ(shown, before[k].substr(0, shown.size())) << "as " << k << ".txt began";
        ASSERT_TRUE(std::find(before.begin(), before.end(), shown) != before.end())
            << "a step cut as " << k << ".txt began";
        ASSERT_LE(before[k].size() - shown.size(), 512u) << "as " << k << ".txt began";
      }
    }
  }
}

// Each message gets one line. Slot 1's body runs past the end of the
// store; when its own file fails, the file's line is its only one, as
// there is no file written with zeros; another message's failed file
// changes nothing of slot 1's line.
struct OneLineCase {
  const char* name;
  const char* failing;  // the file that fails, or ""
  std::string errors;
  std::vector<std::string> files;
};
void PrintTo(const OneLineCase& c, std::ostream* out) { *out << c.name; }

class OneLine : public testing::TestWithParam<OneLineCase> {};

TEST_P(OneLine, PerMessage) {
  const OneLineCase& c = GetParam();
  StoreWriter w = newStore();
  uint32_t first = addRecord(w, addBody(w, {"one\n"}));
  uint32_t cut = addRecord(w, 0);
  uint32_t last = addRecord(w, addBody(w, {"three\n"}));
  addIndex(w, {{first, cut, last}});
  addCutBody(w, cut, "two, and more than the store holds", 10);
  MemoryPlatform memory;
  memory.store = w.bytes;
  if (*c.failing)
    memory.failingFiles[c.failing] = EIO;

  EXPECT_EQ(runOn(memory), 1);  // a message is damaged
  EXPECT_EQ(memory.errors, c.errors);
  std::vector<std::string> files;
  for (const auto& [name, text] : memory.files)
    files.push_back(name);
  EXPECT_EQ(files, c.files);
}

const std::string kPastEnd =
    "msgextract: store: message 1 (1.txt): body data past end of store\n";
const std::string kNoSpace = std::string(": ") + strerror(EIO) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Failing, OneLine,
    testing::Values(
        OneLineCase{"noFile", "", kPastEnd, {"0.txt", "1.txt", "2.txt"}},
        OneLineCase{"anEarlierFile", "0.txt", "msgextract: store: message 0 (0.txt)" + kNoSpace + kPastEnd,
                    {"1.txt", "2.txt"}},
        OneLineCase{"itsOwnFile", "1.txt", "msgextract: store: message 1 (1.txt)" + kNoSpace, {"0.txt", "2.txt"}},
        OneLineCase{"aLaterFile", "2.txt", kPastEnd + "msgextract: store: message 2 (2.txt)" + kNoSpace,
                    {"0.txt", "1.txt"}}),
    [](const testing::TestParamInfo<OneLineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// A file that cannot be created for a reason that holds for its whole
// folder ends the store's run with one line naming the folder; one that
// holds for its own name is that message's line, and the run goes on.
struct FolderCase {
  const char* name;
  const char* folder;                   // "" for the current folder
  std::map<std::string, int> creating;  // path -> error on creating it
  std::map<std::string, std::string> before;  // files there already
  bool summary;
  std::vector<std::string> files;       // the paths there afterwards
  std::string errors;
  int status;
  std::string output;
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class Folders : public testing::TestWithParam<FolderCase> {};

TEST_P(Folders, AreNamedOnceWhenNoFileCanBeMadeThere) {
  const FolderCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = threeMessages();
  memory.refusedFiles = c.creating;
  memory.files = c.before;
  if (*c.folder)
    memory.folders.insert(c.folder);
  Platform platform = memoryPlatform(memory);
  StoreRequest request = {"in.store", c.folder, false, false, c.summary, kTextFiles, false};
  RunCounts counts;

  EXPECT_EQ(runExtraction(platform, request, counts), c.status);

  EXPECT_EQ(memory.errors, c.errors);
  EXPECT_EQ(memory.output, c.output);
  std::vector<std::string> paths;
  for (const auto& file : memory.files)
    paths.push_back(file.first);
  EXPECT_EQ(paths, c.files);
  // Every message is counted once, however the run ended.
  EXPECT_EQ(counts.written + counts.repeats + counts.empty + counts.deleted +
                counts.damaged + counts.notWritten + counts.notReached,
            counts.entries);
  EXPECT_EQ(counts.entries, 3u);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_EQ(checkHeldBlocks(memory), 0);
  EXPECT_FALSE(memory.storeOpen);
}

const std::string kReadOnly = strerror(EROFS);
const std::string kDenied = strerror(EACCES);
const std::string kFull = strerror(ENOSPC);
const std::string kGone = strerror(ENOENT);

INSTANTIATE_TEST_SUITE_P(
    Reasons, Folders,
    testing::Values(
        // Nothing written: nothing could be read out of the store either.
        FolderCase{"readOnlyFromTheStart", "", {{"0.txt", EROFS}, {"1.txt", EROFS},
                   {"2.txt", EROFS}}, {}, false, {},
                   "msgextract: in.store: cannot write into the current folder: " +
                       kReadOnly + "\n",
                   2, "0%\r33%\r66%\r"},
        // The rest of the store is still walked, writing nothing, so that
        // the count of what was not written is true.
        FolderCase{"fullAfterTheFirst", "", {{"1.txt", ENOSPC}, {"2.txt", ENOSPC}}, {},
                   true, {"0.txt"},
                   "msgextract: in.store: no space left on the current folder: 2 messages "
                   "not written\nmsgextract: in.store: 1 message written to the current "
                   "folder; 2 not: 2 could not be written (named above)\n",
                   1, "0%\r33%\r66%\r"},
        FolderCase{"folderGone", "mail", {{"mail/1.txt", ENOENT}}, {}, false,
                   {"mail/0.txt"},
                   "msgextract: in.store: cannot write into mail: " + kGone + "\n", 1,
                   "0%\r33%\r66%\r"},
        // No permission, and no file of that name: the folder refuses.
        FolderCase{"folderNotWritable", "mail", {{"mail/0.txt", EACCES}}, {}, false, {},
                   "msgextract: in.store: cannot write into mail: " + kDenied + "\n", 2,
                   "0%\r33%\r66%\r"},
        // A link whose target's folder is gone, or that leads onto a
        // read-only file system: that name's own line.
        FolderCase{"linkToNowhere", "", {{"1.txt", ENOENT}}, {{"1.txt", "a link"}}, false,
                   {"0.txt", "1.txt", "2.txt"},
                   "msgextract: in.store: message 1 (1.txt): " + kGone + "\n", 1,
                   "0%\r33%\r66%\r"},
        FolderCase{"linkOntoAReadOnlySystem", "", {{"2.txt", EROFS}}, {{"2.txt", "a link"}},
                   false, {"0.txt", "1.txt", "2.txt"},
                   "msgextract: in.store: message 2 (2.txt): " + kReadOnly + "\n", 1,
                   "0%\r33%\r66%\r"},
        // No permission for a file that is there (read-only, or held by
        // another program): its own line, and the others are written.
        FolderCase{"oneFileNotWritable", "mail", {{"mail/1.txt", EACCES}},
                   {{"mail/1.txt", "the user's\r\n"}}, true,
                   {"mail/0.txt", "mail/1.txt", "mail/2.txt"},
                   "msgextract: in.store: message 1 (mail/1.txt): " + kDenied +
                       "\nmsgextract: in.store: 2 messages written to mail; 1 not: 1 could "
                       "not be written (named above)\n",
                   1, "0%\r33%\r66%\r"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// With --deleted, the messages marked deleted go to an output of their
// own, through the same checks as any other; without it, nothing changes.
// The store: 0 live, 1 marked, 2 marked with its data cut off by the
// store's end, 3 the body of 1 again (a repeat, written once), 4 live.
std::vector<unsigned char> storeWithDeleted() {
  StoreWriter w = newStore();
  uint32_t live = addBody(w, {"Subject: live\n\nkept\n"});
  uint32_t marked = addBody(w, {"Subject: gone\n\nback\n"}, {}, 508);
  uint32_t later = addBody(w, {"Subject: later\n\nkept too\n"});
  std::vector<uint32_t> entries = {addRecord(w, live), addRecord(w, marked), addRecord(w, 0),
                                   addRecord(w, marked, 0x01), addRecord(w, later)};
  addIndex(w, {entries});
  // Message 2's one block comes last, claiming 20 bytes where 10 are left.
  uint32_t cut = static_cast<uint32_t>(w.bytes.size());
  for (uint32_t word : {0u, 508u, 20u, 0u})
    for (int i = 0; i < 4; ++i)
      w.bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
  w.bytes.insert(w.bytes.end(), 10, 'c');
  for (int i = 0; i < 3; ++i)
    w.bytes[entries[2] + 25 + i] = static_cast<unsigned char>(cut >> (8 * i));
  return w.bytes;
}

struct DeletedCase {
  const char* name;
  OutputFormat format;
  bool deleted;
  std::vector<std::string> files;  // every file there afterwards
  std::string errors;
  int status;
  uint32_t recovered;
  std::map<std::string, int> failingFolders = {};
  std::map<std::string, int> failingFiles = {};
  std::string summary = "";  // the summary line, when the row asks for one
};
void PrintTo(const DeletedCase& c, std::ostream* out) { *out << c.name; }

class DeletedMessages : public testing::TestWithParam<DeletedCase> {};

TEST_P(DeletedMessages, GoToAnOutputOfTheirOwn) {
  const DeletedCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = storeWithDeleted();
  memory.failingFolders = c.failingFolders;
  memory.failingFiles = c.failingFiles;
  Platform platform = memoryPlatform(memory);
  StoreRequest request = {"in.store", "", false, false, !c.summary.empty(), c.format,
                          c.deleted};
  RunCounts counts;
  EXPECT_EQ(runExtraction(platform, request, counts), c.status);
  std::vector<std::string> files;
  for (const auto& file : memory.files)
    files.push_back(file.first);
  EXPECT_EQ(files, c.files);
  EXPECT_EQ(memory.errors, c.errors + c.summary);
  EXPECT_EQ(counts.recovered, c.recovered);
  EXPECT_EQ(counts.deleted, c.deleted ? 0u : 2u);
  EXPECT_EQ(counts.written + counts.repeats + counts.deleted + counts.damaged +
                counts.notWritten + counts.recovered,
            counts.entries);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_EQ(checkHeldBlocks(memory), 0);
  // No folder for deleted messages where none was asked for.
  EXPECT_EQ(memory.folders.count("deleted") + memory.folders.count("in.deleted"),
            c.deleted && c.format != kMbox && c.failingFolders.empty() ? 1u : 0u);
}

const char kCutLine[] = "msgextract: in.store: message 2 (";
const char kPastEndReason[] = "): body data past end of store\n";

INSTANTIATE_TEST_SUITE_P(
    Formats, DeletedMessages,
    testing::Values(
        DeletedCase{"txtWithout", kTextFiles, false, {"0.txt", "4.txt"}, "", 0, 0},
        DeletedCase{"txt", kTextFiles, true, {"0.txt", "4.txt", "deleted/1.txt", "deleted/2.txt"},
                    std::string(kCutLine) + "deleted/2.txt" + kPastEndReason, 1, 1},
        DeletedCase{"eml", kEmlFiles, true, {"0.eml", "4.eml", "deleted/1.eml", "deleted/2.eml"},
                    std::string(kCutLine) + "deleted/2.eml" + kPastEndReason, 1, 1},
        DeletedCase{"mboxWithout", kMbox, false, {"in.mbox"}, "", 0, 0},
        DeletedCase{"mbox", kMbox, true, {"in.deleted.mbox", "in.mbox"},
                    std::string(kCutLine) + "in in.deleted.mbox" + kPastEndReason, 1, 1},
        DeletedCase{"maildir", kMaildir, true,
                    {"in.deleted/cur/0.M1S0f9df98c.host:2,S", "in.deleted/cur/0.M2S0f9df98c.host:2,S",
                     "in/cur/0.M0S0f9df98c.host:2,S", "in/cur/0.M4S0f9df98c.host:2,S"},
                    std::string(kCutLine) + "in in.deleted" + kPastEndReason, 1,
                    1},
        // The deleted messages' folder cannot be made: they are not
        // written, each said, and the store's own messages are.
        DeletedCase{"deletedFolderRefused", kTextFiles, true, {"0.txt", "4.txt"},
                    "msgextract: in.store: message 1 (deleted/1.txt): " +
                        std::string(strerror(EACCES)) +
                        "\nmsgextract: in.store: message 2 (deleted/2.txt): " + strerror(EACCES) +
                        "\n",
                    1, 0, {{"deleted", EACCES}}},
        // The deleted messages' mbox cannot be written: what went into it
        // is not written after all, and the summary says so.
        DeletedCase{"deletedMboxLost", kMbox, true, {"in.mbox"},
                    std::string(kCutLine) + "in in.deleted.mbox" + kPastEndReason +
                        "msgextract: in.store: cannot write in.deleted.mbox: " +
                        strerror(ENOSPC) + "\n",
                    1, 0, {}, {{"in.deleted.mbox.4242.part", ENOSPC}},
                    "msgextract: in.store: 2 messages written to in.mbox; 3 not: 1 repeat, 1 "
                    "damaged, 1 could not be written (named above)\n"}),
    [](const testing::TestParamInfo<DeletedCase>& info) { return std::string(info.param.name); });

// The run's own folders below the one it writes (deleted/, a Maildir and
// its cur/, new/ and tmp/) are never links: one there is refused, said, and
// nothing goes where it leads. The folders are held, not named again: one
// swapped for a link while the run writes into it still gets the files.
// Nothing is ever written into victim/.
struct OwnFolderCase {
  const char* name;
  OutputFormat format;
  bool deleted;
  const char* folder;  // the run's, "" for the current one
  std::map<std::string, std::string> links;  // path -> where it leads
  std::set<std::string> folders;             // there before the run
  const char* swapAt;  // a file the run makes, whose folder is then swapped
  std::vector<std::string> files;  // every file there afterwards
  std::string errors;
  int status;
};
void PrintTo(const OwnFolderCase& c, std::ostream* out) { *out << c.name; }

class OwnFolders : public testing::TestWithParam<OwnFolderCase> {};

TEST_P(OwnFolders, AreNeverLinksAndAreHeld) {
  const OwnFolderCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = storeWithDeleted();
  memory.links = c.links;
  memory.folders = c.folders;
  memory.folders.insert("victim");
  memory.swapFolderAt = c.swapAt;
  memory.swapFolderTo = "moved";
  memory.swapLinkTo = "victim";
  Platform platform = memoryPlatform(memory);
  StoreRequest request = {"in.store", c.folder, false, false, false, c.format, c.deleted};
  RunCounts counts;
  EXPECT_EQ(runExtraction(platform, request, counts), c.status);
  std::vector<std::string> files;
  for (const auto& file : memory.files)
    files.push_back(file.first);
  EXPECT_EQ(files, c.files);
  EXPECT_EQ(memory.errors, c.errors);
  for (const std::string& folder : memory.folders)
    EXPECT_NE(folder.rfind("victim/", 0), 0u) << folder << " made where a link leads";
  EXPECT_EQ(memory.foldersHeld, 0) << "a folder is held after the run";
  EXPECT_EQ(memory.blocksHeld, 0);
}

const std::string kLinkLine = std::string(": ") + kFolderIsLinkText + "\n";
const std::string kInStore = "msgextract: in.store: ";

INSTANTIATE_TEST_SUITE_P(
    Links, OwnFolders,
    testing::Values(
        // The deleted messages go unwritten, each said; the others are written.
        OwnFolderCase{"atDeleted", kTextFiles, true, "", {{"deleted", "victim"}}, {}, "",
                      {"0.txt", "4.txt"},
                      kInStore + "message 1 (deleted/1.txt)" + kLinkLine + kInStore +
                          "message 2 (deleted/2.txt)" + kLinkLine,
                      1},
        OwnFolderCase{"atDeletedInAFolder", kEmlFiles, true, "mail",
                      {{"mail/deleted", "victim"}}, {"mail"}, "",
                      {"mail/0.eml", "mail/4.eml"},
                      kInStore + "message 1 (mail/deleted/1.eml)" + kLinkLine + kInStore +
                          "message 2 (mail/deleted/2.eml)" + kLinkLine,
                      1},
        // The Maildir is the store's output: nothing can be written.
        OwnFolderCase{"atMaildir", kMaildir, false, "", {{"in", "victim"}}, {}, "", {},
                      kInStore + "cannot write in" + kLinkLine, 2},
        OwnFolderCase{"atMaildirsCur", kMaildir, false, "mail", {{"mail/in/cur", "victim"}},
                      {"mail", "mail/in"}, "", {},
                      kInStore + "cannot write mail/in" + kLinkLine, 2},
        OwnFolderCase{"atMaildirsNew", kMaildir, false, "", {{"in/new", "victim"}}, {"in"}, "",
                      {}, kInStore + "cannot write in" + kLinkLine, 2},
        OwnFolderCase{"atMaildirsTmp", kMaildir, false, "", {{"in/tmp", "victim"}}, {"in"}, "",
                      {}, kInStore + "cannot write in" + kLinkLine, 2},
        OwnFolderCase{"atDeletedMaildir", kMaildir, true, "", {{"in.deleted", "victim"}}, {}, "",
                      {"in/cur/0.M0S0f9df98c.host:2,S", "in/cur/0.M4S0f9df98c.host:2,S"},
                      kInStore + "message 1 (in in.deleted)" + kLinkLine + kInStore +
                          "message 2 (in in.deleted)" + kLinkLine,
                      1}),
    [](const testing::TestParamInfo<OwnFolderCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Swapped, OwnFolders,
    testing::Values(
        // The run's folder, swapped once its first file is made: the rest,
        // and deleted/ made after, go into the folder held, now "moved".
        OwnFolderCase{"runsFolder", kTextFiles, true, "mail", {}, {"mail"}, "mail/0.txt",
                      {"moved/0.txt", "moved/4.txt", "moved/deleted/1.txt",
                       "moved/deleted/2.txt"},
                      kInStore + "message 2 (mail/deleted/2.txt): body data past end of store\n",
                      1},
        // A Maildir's tmp/, swapped with a message in it: the message still
        // goes from the tmp/ held to cur/.
        OwnFolderCase{"maildirsTmp", kMaildir, false, "", {}, {}, "in/tmp/M0S0f9df98c.host",
                      {"in/cur/0.M0S0f9df98c.host:2,S", "in/cur/0.M4S0f9df98c.host:2,S"}, "", 0},
        OwnFolderCase{"deletedFolder", kEmlFiles, true, "", {}, {}, "deleted/1.eml",
                      {"0.eml", "4.eml", "moved/1.eml", "moved/2.eml"},
                      kInStore + "message 2 (deleted/2.eml): body data past end of store\n", 1}),
    [](const testing::TestParamInfo<OwnFolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract
