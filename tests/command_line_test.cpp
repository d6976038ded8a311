// The command line: the options, which arguments are stores and where each
// store's files go, the lines of a usage error, and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extraction/command_line.h"
#include "testkit/expected_output.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

// Rows fill the members by position, so their order is part of every row: a tail of `{}, {},
// ENOENT` means no files afterwards, none before, and openError ENOENT. A new member goes at the
// end with a default, or the values of existing rows would land in the wrong place.
struct CommandLineRow {
  const char* name;
  std::vector<const char*> arguments;  // after the command's name
  int status;
  std::string output;  // "HELP": the help text
  std::string errors;
  // Compared with the whole map, so earlier files that must survive are listed too, and an empty
  // map says that nothing was written.
  Files files;         // path -> contents afterwards
  // What the run finds.
  Files before = {};
  // For every store the row tries to open: with ENOENT both a.store and b.store fail. A row that
  // wants one store to fail names missing.store instead.
  int openError = 0;
  // The rows that set -1 expect -1 as the run's status, even where a missing store alone would
  // have made it 1.
  int closeResult = 0;
  bool errorTerminal = false;
  bool outputTerminal = false;
  // Folder path to errno. The folder that fails may be a parent: with `mail` failing, the message
  // still names mail/inbox, the folder asked for.
  std::map<std::string, int> failingFolders = {};
};
// GoogleTest finds this by its argument's type and prints the name; without it a failure would
// show the row as raw bytes.
void PrintTo(const CommandLineRow& row, std::ostream* out) { *out << row.name; }

class CommandLine : public testing::TestWithParam<CommandLineRow> {};

const std::string kNotRead =
    ": not read: one store per run without -d (see msgextract --help)\n";
const std::string kSee = " (see msgextract --help)\n";
const std::string kUsage =
    "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE... (msgextract --help says more)\n";
// Taken from strerror because the wording differs between systems. kMissing is built from it, so
// it has to be defined above that.
const std::string kNoSuchFile = strerror(ENOENT);
const std::string kVersion = "msgextract " MSGEXTRACT_VERSION "\nLicence: MIT\n";
// Progress for two messages, in whole percent. damaged.store has three entries and so gives 0, 33
// and 66, two thirds rounded down. The closing 100% is expected only where standard output is a
// terminal.
const std::string kSteps = "0%\r50%\r";

// Every store here holds the same two messages, wherever it is named,
// but for two names: missing.store is not there, and damaged.store has
// lost a third message, whose header lies past its end.
Files filesIn(const std::string& folder) {
  // "mail" gives mail/0.txt and mail/1.txt, "" gives bare names. "/" would give //0.txt, which is
  // why the directoryRoot row spells its paths out. The stores hold "one\n", and these files end
  // their lines in CRLF; kInMbox keeps the bare line feed.
  std::string prefix = folder.empty() ? "" : folder + "/";
  return {{prefix + "0.txt", "one\r\n"}, {prefix + "1.txt", "two\r\n"}};
}

std::vector<unsigned char> damagedStore() {
  StoreWriter w = newStore();
  uint32_t one = addRecord(w, addBody(w, {"one\n"}));
  uint32_t two = addRecord(w, addBody(w, {"two\n"}));
  // The store comes to 52 + 2 * 20 (bodies) + 3 * 29 (records) + 2 * 636 (pages) = 1451 bytes.
  // 0xFFFFF0 is 16777200, far beyond that and still within the 24 bits a record keeps. As an
  // argument, this addRecord runs before addIndex notes its own offset, so the record lies ahead
  // of the pages.
  addIndex(w, {{one, two, addRecord(w, 0xFFFFF0)}});
  return w.bytes;
}

const std::string kMissing = "msgextract: cannot open missing.store: " + kNoSuchFile + "\n";
const std::string kDamaged =
    "msgextract: damaged.store: message 2: block header past end of store; not written\n";

// The mbox of the store the rows run on.
const std::string kInMbox =
    "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\none\n\n"
    "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\ntwo\n\n";

// insert leaves a path that is already there alone, so on a shared one the contents in `a` win.
// The rows pass the files the run writes first and the earlier ones second.
Files merged(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST_P(CommandLine, ReadsTheOptionsThenTheStores) {
  const CommandLineRow& row = GetParam();
  MemoryPlatform memory;
  memory.store = makeStore({{"one\n"}, {"two\n"}});
  memory.openErrors["missing.store"] = ENOENT;
  memory.storesByPath["damaged.store"] = damagedStore();
  memory.openError = row.openError;
  memory.closeResult = row.closeResult;
  memory.errorTerminal = row.errorTerminal;
  memory.outputTerminal = row.outputTerminal;
  // A terminal is a character device too, so the two are set together.
  memory.charDevice = row.outputTerminal;
  memory.failingFolders = row.failingFolders;
  memory.files = row.before;
  // Folders are kept apart from files, so the folder of each earlier file is entered by hand:
  // mail/7.txt adds mail. Only the innermost one is added; a/b/7.txt would add a/b but not a.
  for (const auto& file : row.before)
    if (file.first.find('/') != std::string::npos)
      memory.folders.insert(file.first.substr(0, file.first.rfind('/')));
  Platform platform = memoryPlatform(memory);
  // Unlike main's argv this one has no null pointer at its end, so the parsing must stay within
  // the count it is given.
  std::vector<const char*> argv = {"msgextract"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());

  int status = runCommandLine(platform, static_cast<int>(argv.size()), argv.data());

  EXPECT_EQ(status, row.status);
  EXPECT_EQ(memory.errors, row.errors);
  // Only the parts a user relies on are checked, so the help can be reworded without touching the
  // rows.
  if (row.output == "HELP") {
    // A usage first, every option, and the way to the manual.
    EXPECT_EQ(memory.output.rfind("usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE...\n", 0), 0u)
        << memory.output;
    for (const char* option : {"-d, --directory DIR", "-f, --force", "-v, --verbose",
                               "-h, --help", "-V, --version", "man msgextract"})
      EXPECT_NE(memory.output.find(option), std::string::npos) << option;
    EXPECT_EQ(memory.output.back(), '\n');
  } else {
    EXPECT_EQ(memory.output, row.output);
  }
  // Neither an option that answers, nor a usage error, so much as opens a
  // store.
  bool usageError = row.status == 2 &&
                    (row.errors == kUsage || row.errors.find(kSee) != std::string::npos);
  // kNotRead ends in the same words as kSee, so the search also matches rows that name unread
  // stores. Those with status 1 did read their first store and are kept out by the test for 2.
  // twoStoresAndTheFirstCannotBeOpened does have status 2 and is held to zero reads as well, which
  // is right because its store never opens.
  if (row.output == "HELP" || row.output == kVersion || usageError) {
    EXPECT_EQ(memory.reads, 0);
  }
  EXPECT_EQ(memory.files, row.files);
  // Checked for every row, whatever its status, so a path that returns early on an error must
  // release the store, its memory and its folders as well.
  EXPECT_FALSE(memory.storeOpen);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_EQ(memory.foldersHeld, 0) << "a folder is held after the run";
}

// Each row here expects no files, and an output or error that the test above holds to zero reads.
// In optionsAlone `mail` is taken as the folder of -d, which leaves no store and so gives the
// usage line. An unknown letter among joined ones is reported with its whole argument, -fq, and an
// argument with a space in it is quoted. The last lambda makes the row's name the test's name, so
// it must be unique within its suite and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(
        CommandLineRow{"none", {}, 2, "", kUsage, {}},
        CommandLineRow{"optionsAlone", {"-fv", "-d", "mail"}, 2, "", kUsage, {}},
        CommandLineRow{"help", {"--help"}, 0, "HELP", "", {}},
        CommandLineRow{"shortHelp", {"-h"}, 0, "HELP", "", {}},
        CommandLineRow{"version", {"--version"}, 0, kVersion, "",
                       {}},
        CommandLineRow{"shortVersion", {"-V"}, 0, kVersion, "",
                       {}},
        // Help ends the command: what follows it is not read.
        CommandLineRow{"helpBeforeAStore", {"--help", "in.store"}, 0, "HELP", "", {}},
        CommandLineRow{"helpAfterAnOption", {"-v", "-h", "in.store"}, 0, "HELP", "", {}},
        // Usage errors read nothing and say what to look at.
        CommandLineRow{"unknownShort", {"-x", "in.store"}, 2, "", "msgextract: -x: unknown option" + kSee, {}},
        CommandLineRow{"unknownAmongJoined", {"-fq", "in.store"}, 2, "",
                       "msgextract: -fq: unknown option" + kSee, {}},
        CommandLineRow{"helpInCapitals", {"--HELP"}, 2, "", "msgextract: --HELP: unknown option" + kSee, {}},
        CommandLineRow{"helpWithAValue", {"--help=all"}, 2, "",
                       "msgextract: --help=all: takes no value" + kSee, {}},
        CommandLineRow{"versionWithATrailingSpace", {"--version ", "in.store"}, 2, "",
                       "msgextract: '--version ': unknown option" + kSee, {}},
        CommandLineRow{"directoryWithoutFolder", {"-d"}, 2, "",
                       "msgextract: -d: needs a folder: -d DIR" + kSee, {}},
        CommandLineRow{"directoryWithAnEmptyFolder", {"--directory=", "in.store"}, 2, "",
                       "msgextract: --directory=: needs a folder: -d DIR" + kSee, {}},
        // The old habit of naming the folder after the store would write
        // into the current folder: refused before anything is read.
        CommandLineRow{"optionAfterTheStore", {"in.store", "-d", "mail"}, 2, "",
                       "msgextract: -d: options go before the stores" + kSee, {}},
        CommandLineRow{"optionAfterTheStores", {"in.store", "sent.store", "--help"}, 2, "",
                       "msgextract: --help: options go before the stores" + kSee, {}}),
    [](const testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

// The statuses are 0 when all was written, 1 when something was left out, 2 when nothing could be
// read, and -1 when the store did not close, though its files are there. Stores beyond the first
// are named before the first is opened: in twoStoresAndTheFirstCannotBeOpened the "not read" line
// comes ahead of "cannot open". Names with a space and the empty name are quoted in messages.
// After "--" even --help is only a name, so that row fails on opening it.
INSTANTIATE_TEST_SUITE_P(
    Stores, CommandLine,
    testing::Values(
        CommandLineRow{"store", {"in.store"}, 0, kSteps, "", filesIn("")},
        // "--" ends the options; "-" is a name.
        CommandLineRow{"endOfOptions", {"--", "--help"}, 2, "",
                       "msgextract: cannot open --help: " + kNoSuchFile + "\n", {}, {}, ENOENT},
        CommandLineRow{"namesAfterTheEndOfOptions", {"--", "in.store", "-x"}, 1, kSteps,
                       "msgextract: -x" + kNotRead, filesIn("")},
        CommandLineRow{"dash", {"-"}, 0, kSteps, "", filesIn("")},
        CommandLineRow{"storeThatCannotBeOpened", {"in.store"}, 2, "",
                       "msgextract: cannot open in.store: " + kNoSuchFile + "\n", {}, {}, ENOENT},
        CommandLineRow{"emptyName", {""}, 2, "",
                       "msgextract: cannot open '': " + kNoSuchFile + "\n", {}, {}, ENOENT},
        // Without -d, one store: the others are named, not read, and the
        // status says that not all was done.
        CommandLineRow{"twoStores", {"in.store", "sent.store"}, 1, kSteps,
                       "msgextract: sent.store" + kNotRead, filesIn("")},
        CommandLineRow{"twoStoresAndTheFirstCannotBeOpened", {"in.store", "sent store"}, 2, "",
                       "msgextract: 'sent store'" + kNotRead + "msgextract: cannot open in.store: " +
                           kNoSuchFile + "\n",
                       {}, {}, ENOENT},
        CommandLineRow{"twoStoresAndTheFirstDoesNotClose", {"in.store", "sent.store"}, -1, kSteps,
                       "msgextract: sent.store" + kNotRead, filesIn(""), {}, 0, -1},
        // The current folder keeps replacing what is there.
        CommandLineRow{"currentFolderWithAnEarlierRun", {"in.store"}, 0, kSteps, "",
                       merged(filesIn(""), {{"7.txt", "old"}}), {{"0.txt", "old"}, {"7.txt", "old"}}}),
    [](const testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Folders, CommandLine,
    testing::Values(
        CommandLineRow{"directory", {"-d", "mail", "in.store"}, 0, kSteps, "", filesIn("mail")},
        CommandLineRow{"directoryJoined", {"-dmail", "in.store"}, 0, kSteps, "", filesIn("mail")},
        CommandLineRow{"directoryWithASeparatorAtItsEnd", {"-d", "mail//", "in.store"}, 0, kSteps,
                       "", filesIn("mail")},
        CommandLineRow{"directoryRoot", {"-d", "/", "in.store"}, 0, kSteps, "",
                       {{"/0.txt", "one\r\n"}, {"/1.txt", "two\r\n"}}},
        CommandLineRow{"directoryLong", {"--directory", "mail", "in.store"}, 0, kSteps, "",
                       filesIn("mail")},
        CommandLineRow{"directoryLongWithEquals", {"--directory=mail", "in.store"}, 0, kSteps, "",
                       filesIn("mail")},
        CommandLineRow{"directoryAfterFlags", {"-fd", "a/b", "in.store"}, 0, kSteps, "",
                       filesIn("a/b")},
        CommandLineRow{"directoryTwiceTheLastWins", {"-d", "one", "-d", "two", "in.store"}, 0,
                       kSteps, "", filesIn("two")},
        // Several stores: each into its own folder, named after it.
        CommandLineRow{"severalStores", {"-d", "mail", "old/inbox.store", "sent.store", "x"}, 0,
                       kSteps + kSteps + kSteps, "",
                       merged(merged(filesIn("mail/inbox"), filesIn("mail/sent")),
                              filesIn("mail/x"))},
        CommandLineRow{"severalStoresNoneOpens", {"-d", "mail", "a.store", "b.store"}, 2, "",
                       "msgextract: cannot open a.store: " + kNoSuchFile +
                           "\nmsgextract: cannot open b.store: " + kNoSuchFile + "\n",
                       {}, {}, ENOENT},
        // The status of several stores: whole only when every one is,
        // nothing read only when none could be, and else something lost,
        // in whatever order they come.
        CommandLineRow{"severalStoresOneMissing", {"-d", "mail", "in.store", "missing.store"},
                       1, kSteps, kMissing, filesIn("mail/in")},
        CommandLineRow{"severalStoresTheFirstMissing",
                       {"-d", "mail", "missing.store", "in.store"}, 1, kSteps, kMissing,
                       filesIn("mail/in")},
        CommandLineRow{"severalStoresOnlyTheLastOpens",
                       {"-d", "mail", "missing.store", "missing.store", "in.store"}, 1, kSteps,
                       kMissing + kMissing, filesIn("mail/in")},
        CommandLineRow{"severalStoresOneDamaged", {"-d", "mail", "in.store", "damaged.store"},
                       1, kSteps + "0%\r33%\r66%\r",
                       kDamaged,
                       merged(filesIn("mail/in"), filesIn("mail/damaged"))},
        CommandLineRow{"severalStoresDamagedThenWhole",
                       {"-d", "mail", "damaged.store", "in.store"}, 1, "0%\r33%\r66%\r" + kSteps,
                       kDamaged,
                       merged(filesIn("mail/damaged"), filesIn("mail/in"))},
        CommandLineRow{"severalStoresDamagedAndMissing",
                       {"-d", "mail", "damaged.store", "missing.store"}, 1, "0%\r33%\r66%\r",
                       kDamaged + kMissing,
                       filesIn("mail/damaged")},
        // A store that did not close says so over every other status.
        CommandLineRow{"severalStoresOneMissingAndNoneCloses",
                       {"-d", "mail", "missing.store", "in.store"}, -1, kSteps, kMissing,
                       filesIn("mail/in"), {}, 0, -1},
        // An earlier run's files are not written over, nor mixed with.
        CommandLineRow{"earlierRun", {"-d", "mail", "in.store"}, 2, "",
                       "msgextract: in.store: mail holds the files of an earlier run (7.txt, "
                       "...); not written over without -f\n",
                       {{"mail/7.txt", "old"}}, {{"mail/7.txt", "old"}}},
        CommandLineRow{"earlierRunForced", {"-f", "-d", "mail", "in.store"}, 0, kSteps, "",
                       merged(filesIn("mail"), {{"mail/7.txt", "old"}}),
                       {{"mail/0.txt", "old"}, {"mail/7.txt", "old"}}},
        CommandLineRow{"earlierRunOfMessageFiles", {"-d", "mail", "in.store"}, 2, "",
                       "msgextract: in.store: mail holds the files of an earlier run (3.eml, "
                       "...); not written over without -f\n",
                       {{"mail/3.eml", "old"}}, {{"mail/3.eml", "old"}}},
        CommandLineRow{"earlierMbox", {"-d", "mail", "--mbox", "in.store"}, 2, "",
                       "msgextract: in.store: mail holds the files of an earlier run (in.mbox, "
                       "...); not written over without -f\n",
                       {{"mail/in.mbox", "old"}}, {{"mail/in.mbox", "old"}}},
        CommandLineRow{"earlierMboxForced", {"-f", "-d", "mail", "--mbox", "in.store"}, 0,
                       kSteps, "", {{"mail/in.mbox", kInMbox}}, {{"mail/in.mbox", "old"}}},
        CommandLineRow{"anotherStoresMbox", {"-d", "mail", "--mbox", "in.store"}, 0, kSteps, "",
                       {{"mail/in.mbox", kInMbox}, {"mail/sent.mbox", "s"}},
                       {{"mail/sent.mbox", "s"}}},
        CommandLineRow{"otherFilesAreNoEarlierRun", {"-d", "mail", "in.store"}, 0, kSteps, "",
                       merged(filesIn("mail"), {{"mail/notes.txt", "n"}, {"mail/7.txt.bak", "b"}}),
                       {{"mail/notes.txt", "n"}, {"mail/7.txt.bak", "b"}}},
        // Stores of one name, as accounts' folders often hold, get a folder
        // each: in one, the second's messages would land over the first's,
        // with -f silently. Windows and macOS take Inbox and inbox for one.
        CommandLineRow{"storesOfOneName",
                       {"-d", "mail", "work/Inbox.store", "home/Inbox.store", "inbox.store"}, 0,
                       kSteps + kSteps + kSteps, "",
                       merged(merged(filesIn("mail/Inbox"), filesIn("mail/Inbox-2")),
                              filesIn("mail/inbox-3"))},
        CommandLineRow{"storesOfOneNameForced", {"-f", "-d", "mail", "a/in.store", "b/in.store"},
                       0, kSteps + kSteps, "", merged(filesIn("mail/in"), filesIn("mail/in-2"))},
        CommandLineRow{"folderCannotBeMade", {"-d", "mail/inbox", "in.store"}, 2, "",
                       "msgextract: in.store: cannot make folder mail/inbox: "s +
                           strerror(EACCES) + "\n",
                       {}, {}, 0, 0, false, false, {{"mail", EACCES}}},
        // With several stores DIR is made and opened once, for all of them:
        // each store that cannot be written there is said.
        CommandLineRow{"folderOfSeveralCannotBeMade", {"-d", "mail", "a.store", "b.store"}, 2, "",
                       "msgextract: a.store: cannot make folder mail: "s + strerror(EACCES) +
                           "\nmsgextract: b.store: cannot make folder mail: " +
                           strerror(EACCES) + "\n",
                       {}, {}, 0, 0, false, false, {{"mail", EACCES}}}),
    [](const testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

// Two separate switches: the summary goes to standard error, when that is a terminal or -v is
// given, and the closing 100% goes to standard output, when that is a terminal. The first row
// therefore ends in `{}, 0, 0, true` and has no 100%, and the last in `{}, 0, 0, false, true` and
// has no summary. The summary names the folder, or the file itself for an mbox.
INSTANTIATE_TEST_SUITE_P(
    Terminals, CommandLine,
    testing::Values(
        // A person watching gets the summary; a file or a pipe only with -v.
        CommandLineRow{"summaryOnATerminal", {"in.store"}, 0, kSteps,
                       "msgextract: in.store: 2 messages written to the current folder\n",
                       filesIn(""), {}, 0, 0, true},
        CommandLineRow{"summaryWithVerbose", {"-v", "-d", "my mail", "in.store"}, 0, kSteps,
                       "msgextract: in.store: 2 messages written to 'my mail'\n",
                       filesIn("my mail")},
        CommandLineRow{"summaryOfEachStore", {"-vd", "m", "a.store", "b.store"}, 0,
                       kSteps + kSteps,
                       "msgextract: a.store: 2 messages written to m/a\n"
                       "msgextract: b.store: 2 messages written to m/b\n",
                       merged(filesIn("m/a"), filesIn("m/b"))},
        CommandLineRow{"summaryOfAnMbox", {"-v", "--mbox", "-d", "m", "in.store"}, 0, kSteps,
                       "msgextract: in.store: 2 messages written to m/in.mbox\n",
                       {{"m/in.mbox", kInMbox}}},
        // The progress line is ended on a terminal.
        CommandLineRow{"progressOnATerminal", {"in.store"}, 0, kSteps + "100%\n", "",
                       filesIn(""), {}, 0, 0, false, true}),
    [](const testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

// The format options, before the store: the files each one makes, and the
// two together refused before any store is opened.
TEST(CommandLineFormats, ChooseTheFilesWritten) {
  // Only the arguments vary here; everything else in `memory` keeps its defaults. The same two
  // messages become CRLF files of their own, or one mbox with bare line feeds, where a From line
  // precedes each message and an empty line follows it.
  const struct {
    std::vector<const char*> arguments;
    int status;
    std::map<std::string, std::string> files;
    std::string errors;
  } rows[] = {
      {{"in.store"}, 0, {{"0.txt", "one\r\n"}, {"1.txt", "two\r\n"}}, ""},
      {{"--eml", "in.store"}, 0, {{"0.eml", "one\r\n"}, {"1.eml", "two\r\n"}}, ""},
      {{"--mbox", "in.store"},
       0,
       {{"in.mbox", "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\none\n\n"
                    "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\ntwo\n\n"}},
       ""},
      {{"--eml", "--mbox", "in.store"}, 2, {},
       "msgextract: --mbox: --eml and --mbox cannot be used together (see msgextract "
       "--help)\n"},
      {{"--mbox"}, 2, {},
       "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE... (msgextract --help says more)\n"},
      {{"-d", "m", "--mbox", "in.store"},
       0,
       {{"m/in.mbox", "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\none\n\n"
                      "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\ntwo\n\n"}},
       ""},
      {{"-d", "m", "--eml", "in.store"}, 0, {{"m/0.eml", "one\r\n"}, {"m/1.eml", "two\r\n"}}, ""},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so one row's files cannot count as the next one's earlier run.
    MemoryPlatform memory;
    memory.store = makeStore({{"one\n"}, {"two\n"}});
    Platform platform = memoryPlatform(memory);
    std::vector<const char*> argv = {"msgextract"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    // Takes the first argument as the row's label, so a row needs at least one. Several begin with
    // --mbox or -d; the values in the failure tell those apart.
    SCOPED_TRACE(row.arguments[0]);
    EXPECT_EQ(runCommandLine(platform, static_cast<int>(argv.size()), argv.data()), row.status);
    EXPECT_EQ(memory.files, row.files);
    EXPECT_EQ(memory.errors, row.errors);
    // The store is closed again by now, so storeOpen alone would not show that it had been opened;
    // a size noted at opening does. Rows with status 0 must have opened it and rows refused with 2
    // must not. A row that opens its store and ends with another status would not fit this check.
    EXPECT_EQ(memory.storeOpen || memory.sizeAtOpen != 0, row.status == 0);
  }
}

}  // namespace
}  // namespace msgextract
