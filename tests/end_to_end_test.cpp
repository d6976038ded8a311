// End-to-end tests: the built msgextract run on stores made by the store
// writer, each run in a fresh directory of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testkit/expected_output.h"
#include "testkit/store_writer.h"
#include "testkit/turning_chain.h"
#include "tests/command.h"
#include "tests/files.h"

namespace msgextract {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // name -> contents

const uint32_t kSkipMark = 508;
const char kDirectory[] = "<directory>";
const char kOther[] = "<not a regular file>";

std::string asString(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Everything in dir: regular files with their contents, anything else marked.
Files snapshot(const std::string& dir) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory())
      files[name] = kDirectory;
    else if (entry.is_regular_file())
      files[name] = readFile(entry.path().string());
    else
      files[name] = kOther;
  }
  return files;
}

// Points the entry record at `record` to bodyOffset, for a body laid out
// after the record.
void setBodyOffset(StoreWriter& w, uint32_t record, uint32_t bodyOffset) {
  for (int i = 0; i < 3; ++i)
    w.bytes[record + 25 + i] = static_cast<unsigned char>(bodyOffset >> (8 * i));
}

// A store of n one-block messages "message K\n", and the files they give.
std::vector<unsigned char> numberedStore(int n, Files* files = nullptr) {
  std::vector<std::vector<std::string>> bodies;
  for (int k = 0; k < n; ++k) {
    bodies.push_back({"message " + std::to_string(k) + "\n"});
    if (files)
      (*files)[std::to_string(k) + ".txt"] = textOf(bodies.back()[0]);
  }
  return makeStore(bodies);
}

// A store much like a real one: mail with LF and CR LF lines, chains laid
// out against their order, bytes 0x1A and 0x00, and every kind of skipped
// slot. Twelve slots; `files` receives what the run must write.
std::vector<unsigned char> realisticStore(Files& files) {
  StoreWriter w = newStore();
  const std::vector<std::string> lunch = {
      "From: ana@example.org\nTo: ben@example.org\n",
      "Subject: Lunch\nDate: Mon, 3 Feb 1997 09:12:00 +0100\n\n",
      "Shall we meet at noon?\n-- \nAna\n"};
  const std::vector<std::string> figures = {
      "From: cy@example.org\r\nSubject: Figures\r\n\r\n",
      "Totals\x1A follow\0 here:\r\n\t12\0\0\r\n"s};
  const std::string reply = "Subject: Re: Lunch\r\n\r\nYes.\r\n";
  const std::string odd = "\rstray\n\rreturns\r\r\n\n";
  const std::string later = "From: dee@example.org\n\nSee you.\n";

  uint32_t lunchBody = addBody(w, lunch, {2, 0, 1});
  uint32_t figuresBody = addBody(w, figures, {1, 0});
  uint32_t refusedBody = addBody(w, {"not to be extracted\n"}, {}, kSkipMark);
  uint32_t markedTail = addBlock(w, "tail with the mark\n", 0, kSkipMark);
  uint32_t markedLater = addBlock(w, "head\n", markedTail);
  uint32_t emptyBody = addBlock(w, "", 0);
  uint32_t replyBody = addBody(w, {reply});
  uint32_t oddBody = addBody(w, {odd});
  uint32_t feedsBody = addBody(w, {"\n\n\n"});
  uint32_t laterBody = addBody(w, {later});

  std::vector<uint32_t> entries = {
      addRecord(w, lunchBody),          // 0: three blocks out of order
      addRecord(w, 0, 0x7F),            // 1: no body
      addRecord(w, figuresBody),        // 2: CR LF, 0x1A, 0x00
      addRecord(w, lunchBody, 0x01),    // 3: the body of slot 0 again
      addRecord(w, refusedBody),        // 4: mark 508 on the first block
      addRecord(w, markedLater),        // 5: mark 508 on the second block
      addRecord(w, emptyBody),          // 6: empty body
      addRecord(w, replyBody),          // 7: ends in CR LF
      addRecord(w, oddBody),            // 8: lone CRs, LF CR
      addRecord(w, feedsBody),          // 9: nothing but line feeds
      addRecord(w, laterBody),          // 10: two digits
      addRecord(w, figuresBody, 0x00),  // 11: slot 2's body, byte 28 apart
  };
  // Entry 0 stands twice on the first page: it gives one slot only.
  addIndex(w, {{entries[0], entries[1], entries[2], entries[3], entries[4],
                entries[0]},
               {entries.begin() + 5, entries.end()}});

  files["0.txt"] = textOf(lunch[0] + lunch[1] + lunch[2]);
  files["2.txt"] = textOf(figures[0] + figures[1]);
  files["5.txt"] = textOf("head\ntail with the mark\n");
  files["6.txt"] = "";
  files["7.txt"] = "Subject: Re: Lunch\r\r\n\r\r\nYes.\r\r\n";
  files["8.txt"] = "\rstray\r\n\rreturns\r\r\r\n\r\n";
  files["9.txt"] = "\r\n\r\n\r\n";
  files["10.txt"] = textOf(later);
  return w.bytes;
}
const int kRealisticSlots = 12;

// Every test gets a fresh directory: the store and other inputs go in its
// root, the run works in root/run.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") +
                          "/msgextract-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    root = pattern;
    run = root + "/run";
    fs::create_directory(run);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string putStore(const std::vector<unsigned char>& bytes,
                       const std::string& name = "store.bin") {
    std::string path = root + "/" + name;
    writeFile(path, asString(bytes));
    return path;
  }

  Command command(const std::vector<std::string>& arguments,
                  Output output = Output::Captured) {
    Command c;
    c.program = MSGEXTRACT_BINARY;
    c.arguments = arguments;
    c.directory = run;
    c.output = output;
    return c;
  }

  std::string root;
  std::string run;
};

TEST_F(EndToEnd, WritesEveryDistinctMessageOfARealisticStore) {
  Files expected;
  std::string store = putStore(realisticStore(expected));

  Outcome outcome = runCommand(command({store}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, stepsFor(kRealisticSlots));
  EXPECT_EQ(snapshot(run), expected);
}

// Progress through the binary with standard output redirected to a file.
class ProgressToFile : public EndToEnd,
                       public testing::WithParamInterface<int> {};

TEST_P(ProgressToFile, HoldsExactlyTheStepsInOrder) {
  int slots = GetParam();
  Files expected;
  std::string store = putStore(numberedStore(slots, &expected));
  Command c = command({store}, Output::File);
  c.outputFile = root + "/progress";

  Outcome outcome = runCommand(c);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(readFile(c.outputFile), stepsFor(slots));
  EXPECT_EQ(snapshot(run), expected);  // with 0 slots: no file at all
}

INSTANTIATE_TEST_SUITE_P(Slots, ProgressToFile,
                         testing::Values(0, 1, 4, 7, 200));

// Bytes waiting in the pipe at fd, unread.
size_t pendingBytes(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

// Waits until the pipe at fd holds at least `count` bytes and has held the
// same number for a while: its writer waits for room. False after timeoutMs.
bool pipeStaysAt(int fd, size_t count, int timeoutMs) {
  size_t last = 0;
  int steady = 0;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    usleep(20000);
    size_t now = pendingBytes(fd);
    steady = now == last ? steady + 1 : 0;
    last = now;
    if (now >= count && steady >= 10)
      return true;
  }
  return false;
}

const int kSmallPipe = 4096;

// Against a pipe, progress goes out in blocks of whole steps while the run
// goes on. A pipe of 4 KiB that is not read holds the run once it is full:
// what has reached it was written before the end, in whole steps, and only
// the block that did not fit is held back.
TEST_F(EndToEnd, PipeReceivesWholeStepsBeforeTheEnd) {
  const int slots = 3000;
  Files expected;
  std::string store = putStore(numberedStore(slots, &expected));
  std::string allSteps = stepsFor(slots);
  std::vector<size_t> boundaries = {0};
  for (long long k = 0; k < slots; ++k)
    boundaries.push_back(boundaries.back() + std::to_string(k * 100 / slots).size() + 2);
  ASSERT_GT(allSteps.size(), 2u * kSmallPipe);

  Command c = command({store});
  c.pipeSize = kSmallPipe;
  Running running;
  ASSERT_TRUE(startCommand(c, running)) << strerror(errno);
  bool held = pipeStaysAt(running.outputFd, kSmallPipe - 511, 20000);
  EXPECT_TRUE(held) << "the pipe holds " << pendingBytes(running.outputFd) << " bytes";
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT);
  EXPECT_EQ(info.si_pid, 0) << "the run ended with its output unread";
  std::string early(pendingBytes(running.outputFd), '\0');
  ASSERT_EQ(read(running.outputFd, early.data(), early.size()),
            static_cast<ssize_t>(early.size()));
  EXPECT_LT(early.size(), allSteps.size());
  EXPECT_EQ(early, allSteps.substr(0, early.size()));
  EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), early.size()), boundaries.end())
      << "a step cut at byte " << early.size();

  Outcome outcome = finishCommand(running, 60000);
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(early + outcome.output, allSteps);
  EXPECT_EQ(snapshot(run), expected);
}

// A 3.txt already in the directory, and a store whose slot 3 is extracted
// or skipped in each of the ways there are.
enum class SlotThree { Extracted, NoBody, SeenBefore, Marked };

struct ExistingFileRow {
  const char* name;
  SlotThree slotThree;
};
void PrintTo(const ExistingFileRow& row, std::ostream* out) { *out << row.name; }


class ExistingFile : public EndToEnd,
                     public testing::WithParamInterface<ExistingFileRow> {};

TEST_P(ExistingFile, IsReplacedOnlyWhenItsSlotIsExtracted) {
  const std::string old = "An older text, longer than anything the store "
                          "holds for slot 3.\r\nSecond line.\r\n";
  StoreWriter w = newStore();
  std::vector<uint32_t> entries;
  std::vector<uint32_t> bodies;
  for (const char* body : {"zero\n", "one\n", "two\n", "", "four\n"})
    bodies.push_back(addBody(w, {body}));
  uint32_t three = 0;
  switch (GetParam().slotThree) {
    case SlotThree::Extracted: three = addBody(w, {"new\n"}); break;
    case SlotThree::NoBody: three = 0; break;
    case SlotThree::SeenBefore: three = bodies[1]; break;
    case SlotThree::Marked: three = addBody(w, {"new\n"}, {}, kSkipMark); break;
  }
  for (int k = 0; k < 5; ++k)
    entries.push_back(addRecord(w, k == 3 ? three : bodies[k]));
  addIndex(w, {entries});
  std::string store = putStore(w.bytes);
  writeFile(run + "/3.txt", old);

  Outcome outcome = runCommand(command({store}));

  bool extracted = GetParam().slotThree == SlotThree::Extracted;
  Files expected = {{"0.txt", "zero\r\n"}, {"1.txt", "one\r\n"},
                    {"2.txt", "two\r\n"}, {"3.txt", extracted ? "new\r\n" : old},
                    {"4.txt", "four\r\n"}};
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, stepsFor(5));
  EXPECT_EQ(snapshot(run), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SlotThree, ExistingFile,
    testing::Values(ExistingFileRow{"Extracted", SlotThree::Extracted},
                    ExistingFileRow{"NoBody", SlotThree::NoBody},
                    ExistingFileRow{"SeenBefore", SlotThree::SeenBefore},
                    ExistingFileRow{"Marked", SlotThree::Marked}),
    [](const testing::TestParamInfo<ExistingFileRow>& info) {
      return std::string(info.param.name);
    });

// Without -d only the first store is read. Each further argument is named
// on standard error, before the run's own lines, and the status says that
// not all that was asked for was done; nothing else changes.
// The store in the folder the run writes, under a numbered file's name: in
// the way only when the run would write that name, and then called the
// store, never an earlier run's file.
TEST_F(EndToEnd, AStoreUnderANumberedNameIsTheStoreOrInNobodysWay) {
  struct Row {
    const char* name;
    int status;
    const char* line;  // part of the one line, or "" for none
  };
  const Row kRows[] = {
      {"500.txt", 0, ""},
      {"1.txt", 2, "1.txt in out is the store being read; not written over"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(run + "/out");
    fs::create_directories(run + "/out");
    Files expected;
    writeFile(run + "/out/" + row.name, asString(numberedStore(3, &expected)));
    Outcome outcome = runCommand(command({"-d", "out", "out/" + std::string(row.name)}));
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, row.status) << outcome.errors;
    if (*row.line)
      EXPECT_NE(outcome.errors.find(row.line), std::string::npos) << outcome.errors;
    else
      EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(snapshot(run + "/out").size(), row.status == 0 ? 4u : 1u);
  }
}

TEST_F(EndToEnd, FurtherArgumentsAreNamedAndNotRead) {
  Files expected;
  std::string store = putStore(realisticStore(expected));
  // A second store among the extra arguments: were it read, its message
  // would show.
  std::string other = putStore(makeStore({{"from the other store\n"}}),
                               "other.bin");
  const std::string notRead =
      ": not read: one store per run without -d (see msgextract --help)\n";
  struct Row {
    std::vector<std::string> arguments;
    std::string errors;
    int status;
  };
  const std::vector<Row> rows = {
      {{store}, "", 0},
      {{store, other}, "msgextract: " + other + notRead, 1},
      {{store, other, "third"},
       "msgextract: " + other + notRead + "msgextract: third" + notRead, 1}};

  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::to_string(rows[i].arguments.size()) + " arguments");
    Command c = command(rows[i].arguments);
    c.directory = root + "/run" + std::to_string(i);
    fs::create_directory(c.directory);

    Outcome outcome = runCommand(c);

    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, rows[i].status);
    EXPECT_EQ(outcome.errors, rows[i].errors);
    EXPECT_EQ(outcome.output, stepsFor(kRealisticSlots));
    EXPECT_EQ(snapshot(c.directory), expected);
  }
}

// A store that cannot be opened keeps its status, nothing read, when
// further arguments are named, and their lines come first.
TEST_F(EndToEnd, FurtherArgumentsLeaveTheStatusOfAFailedOpen) {
  Outcome outcome = runCommand(command({"missing.store", "sent.store"}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors,
            "msgextract: sent.store: not read: one store per run without -d (see "
            "msgextract --help)\nmsgextract: cannot open missing.store: "s +
                strerror(ENOENT) + "\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), Files{});
}

// --help and --version are options; stores of those names, here in the
// run's directory, are reached as ./--help and ./--version or after "--".
enum class Answer { Help, Version, Extraction };

struct OptionRow {
  const char* name;
  std::vector<std::string> arguments;
  Answer answer;
};
void PrintTo(const OptionRow& row, std::ostream* out) { *out << row.name; }

class Options : public EndToEnd, public testing::WithParamInterface<OptionRow> {};

TEST_P(Options, AnswerOnlyAsTheirOwnName) {
  const OptionRow& row = GetParam();
  Files expected;
  std::vector<unsigned char> bytes = numberedStore(3, &expected);
  for (const char* name : {"--help", "--version"}) {
    writeFile(run + "/" + name, asString(bytes));
    expected[name] = asString(bytes);
  }
  if (row.answer != Answer::Extraction) {
    expected.erase("0.txt");
    expected.erase("1.txt");
    expected.erase("2.txt");
  }

  Outcome outcome = runCommand(command(row.arguments));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  switch (row.answer) {
    case Answer::Help:
      EXPECT_EQ(outcome.output.rfind("usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE...\n", 0),
                0u)
          << outcome.output;
      EXPECT_NE(outcome.output.find("man msgextract"), std::string::npos);
      break;
    case Answer::Version:
      EXPECT_EQ(outcome.output, "msgextract " MSGEXTRACT_PROJECT_VERSION "\nLicence: MIT\n");
      break;
    case Answer::Extraction:
      EXPECT_EQ(outcome.output, stepsFor(3));
      break;
  }
  EXPECT_EQ(snapshot(run), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Options,
    testing::Values(OptionRow{"Help", {"--help"}, Answer::Help},
                    OptionRow{"ShortHelp", {"-h"}, Answer::Help},
                    OptionRow{"Version", {"--version"}, Answer::Version},
                    OptionRow{"ShortVersion", {"-V"}, Answer::Version},
                    OptionRow{"StoreNamedHelp", {"./--help"}, Answer::Extraction},
                    OptionRow{"StoreNamedVersion", {"./--version"}, Answer::Extraction},
                    OptionRow{"StoreNamedHelpAfterDashes", {"--", "--help"},
                              Answer::Extraction}),
    [](const testing::TestParamInfo<OptionRow>& info) {
      return std::string(info.param.name);
    });

TEST_F(EndToEnd, WithoutArgumentPrintsUsage) {
  Outcome outcome = runCommand(command({}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors,
            "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE... (msgextract --help says more)\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), Files{});
}

enum class StoreKind { Missing, Directory, Fifo };

struct UnopenableRow {
  const char* name;
  const char* path;    // relative to the run's directory
  StoreKind kind;      // of what is made at path (or behind standard input)
  bool onStandardInput;  // the path is /dev/stdin, reading what was made
  int error;
  bool fifoWriter = true;  // a FIFO has a writer that never writes
};
void PrintTo(const UnopenableRow& row, std::ostream* out) { *out << row.name; }


class UnopenableStore : public EndToEnd,
                        public testing::WithParamInterface<UnopenableRow> {};

// A FIFO (or a pipe on standard input) cannot be read by offset; it must be
// refused, not taken for an empty store that holds no message, and at once:
// not after waiting for a writer that may never come, nor for data.
TEST_P(UnopenableStore, IsReportedWithStatusTwo) {
  const UnopenableRow& row = GetParam();
  Files before;
  std::string made = row.onStandardInput ? root + "/made" : run + "/" + row.path;
  int writer = -1;
  if (row.kind == StoreKind::Directory) {
    fs::create_directory(made);
    before[row.path] = kDirectory;
  } else if (row.kind == StoreKind::Fifo) {
    ASSERT_EQ(mkfifo(made.c_str(), 0644), 0) << strerror(errno);
    // A writer that never writes: a command that read the FIFO would wait,
    // not see its end.
    if (row.fifoWriter) {
      writer = open(made.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0) << strerror(errno);
    }
    if (!row.onStandardInput)
      before[row.path] = kOther;
  }
  Command c = command({row.path});
  if (row.onStandardInput)
    c.inputFile = made;

  // A watchdog, not a measure of speed: a command that waits on the FIFO
  // waits for ever, and is killed and reported as timed out.
  Outcome outcome = runCommand(c, 10000);
  if (writer >= 0)
    close(writer);

  ASSERT_FALSE(outcome.timedOut) << "the command waited on " << row.path;
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors, "msgextract: cannot open "s + row.path + ": " +
                                strerror(row.error) + "\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), before);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnopenableStore,
    testing::Values(
        UnopenableRow{"Missing", "nosuch.store", StoreKind::Missing, false, ENOENT},
        UnopenableRow{"Directory", "box", StoreKind::Directory, false, EISDIR},
        UnopenableRow{"Fifo", "fifo", StoreKind::Fifo, false, ESPIPE},
        UnopenableRow{"FifoWithoutWriter", "fifo", StoreKind::Fifo, false, ESPIPE, false},
        UnopenableRow{"PipeOnStandardInput", "/dev/stdin", StoreKind::Fifo, true,
                      ESPIPE}),
    [](const testing::TestParamInfo<UnopenableRow>& info) {
      return std::string(info.param.name);
    });

// A file that holds no usable index is said not to be a store, so that it
// is not taken for a store without messages; nothing was read: status 2.
struct NoIndexRow {
  const char* name;
  const char* path;      // as given; empty: a file of `contents` in root
  const char* contents;
  const char* reason;
};
void PrintTo(const NoIndexRow& row, std::ostream* out) { *out << row.name; }

class NoUsableIndex : public EndToEnd,
                      public testing::WithParamInterface<NoIndexRow> {};

TEST_P(NoUsableIndex, IsNamedOnce) {
  const NoIndexRow& row = GetParam();
  std::string path = *row.path ? row.path : root + "/given";
  if (!*row.path)
    writeFile(path, row.contents);

  Outcome outcome = runCommand(command({path}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors, "msgextract: " + path +
                                ": does not look like a message store (" + row.reason + ")\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), Files{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoUsableIndex,
    testing::Values(
        NoIndexRow{"DevNull", "/dev/null", "", "store too short to hold an index"},
        NoIndexRow{"EmptyFile", "", "", "store too short to hold an index"},
        NoIndexRow{"TextFile", "",
                   "Dear Ann,\nthis is a letter, not a store of messages at all.\n"
                   "Its bytes 48 to 51 name an index far past its end.\n",
                   "index runs past end of store"}),
    [](const testing::TestParamInfo<NoIndexRow>& info) {
      return std::string(info.param.name);
    });

// `msgextract /dev/stdin < store` opens the file itself, which can be read
// by offset like any store.
TEST_F(EndToEnd, RegularFileOnStandardInputIsAStore) {
  Files expected;
  std::string store = putStore(numberedStore(3, &expected));
  Command c = command({"/dev/stdin"});
  c.inputFile = store;

  Outcome outcome = runCommand(c);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, stepsFor(3));
  EXPECT_EQ(snapshot(run), expected);
}

TEST_F(EndToEnd, DirectoryInTheWayOfAnOutputFile) {
  Files expected;
  std::string store = putStore(numberedStore(5, &expected));
  fs::create_directory(run + "/3.txt");
  expected["3.txt"] = kDirectory;

  Outcome outcome = runCommand(command({store}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "msgextract: " + store + ": message 3 (3.txt): " + strerror(EISDIR) + "\n");
  EXPECT_EQ(outcome.output, stepsFor(5));
  EXPECT_EQ(snapshot(run), expected);
}

// A file size limit stands in for a full disk. Only 1.txt is too large for
// it; 2.txt fills it to the byte.
TEST_F(EndToEnd, FileThatDoesNotFitIsReportedAndTheRunGoesOn) {
  const long long limit = 4096;
  const std::vector<std::string> bodies = {
      "a small one\n",
      std::string(4095, 'b') + "\n",  // 4097 bytes as text
      std::string(4094, 'c') + "\n",  // 4096 bytes as text
      "after\n"};
  std::vector<std::vector<std::string>> chains;
  for (const std::string& body : bodies)
    chains.push_back({body});
  std::string store = putStore(makeStore(chains));
  Command c = command({store});
  c.fileSizeLimit = limit;

  Outcome outcome = runCommand(c);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "msgextract: " + store + ": message 1 (1.txt): " + strerror(EFBIG) + "\n");
  EXPECT_EQ(outcome.output, stepsFor(4));
  Files files = snapshot(run);
  for (int k : {0, 2, 3})
    EXPECT_EQ(files[std::to_string(k) + ".txt"], textOf(bodies[k])) << k;
  // A message that did not fit leaves no file cut short behind.
  EXPECT_EQ(files.count("1.txt"), 0u);
  EXPECT_EQ(files.size(), 3u);
}

// An output name that is a symbolic link is never written through: the link
// is removed and a file made new in its place; when that file's write then
// fails, it is removed in turn, and the file the link led to was never
// touched.
TEST_F(EndToEnd, SymlinkInTheWayOfAFileThatDoesNotFitLeavesWhatItLedTo) {
  std::string store = putStore(makeStore(
      {{"small\n"}, {std::string(8191, 'x') + "\n"}, {"after\n"}}));
  std::string keep = root + "/keep.txt";
  writeFile(keep, "the user's own text\n");
  ASSERT_EQ(symlink("../keep.txt", (run + "/1.txt").c_str()), 0) << strerror(errno);
  Command c = command({store});
  c.fileSizeLimit = 4096;

  Outcome outcome = runCommand(c);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "msgextract: " + store + ": message 1 (1.txt): " + strerror(EFBIG) + "\n");
  EXPECT_EQ(outcome.output, stepsFor(3));
  struct stat link;
  EXPECT_NE(lstat((run + "/1.txt").c_str(), &link), 0) << "a file cut short stays";
  EXPECT_EQ(readFile(keep), "the user's own text\n");
  EXPECT_EQ(readFile(run + "/0.txt"), "small\r\n");
  EXPECT_EQ(readFile(run + "/2.txt"), "after\r\n");
}

// Bodies of more than the 128 KiB of text an output file gathers at first
// before handing it on, and of more than the 2 MiB its room then grows to,
// some of them nothing but line feeds (each one two bytes of text), in one
// block or in many: each comes out whole through the system's own file
// path, and under a file size limit one byte short of its text the write
// fails at its last piece, the message is reported and no file cut short
// stays.
struct LargeBodyRow {
  const char* name;
  std::string body;
  size_t blockSize;  // the body is cut into blocks of this many bytes
};
void PrintTo(const LargeBodyRow& row, std::ostream* out) { *out << row.name; }

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t k = 0; k < times; ++k)
    text += piece;
  return text;
}

class LargeBody : public EndToEnd, public testing::WithParamInterface<LargeBodyRow> {};

TEST_P(LargeBody, ComesOutWholeOrFailsAtItsLastPiece) {
  const LargeBodyRow& row = GetParam();
  std::vector<std::string> blocks;
  for (size_t at = 0; at < row.body.size(); at += row.blockSize)
    blocks.push_back(row.body.substr(at, row.blockSize));
  std::string store = putStore(makeStore({{"before\n"}, blocks, {"after\n"}}));
  std::string text = textOf(row.body);
  ASSERT_GT(text.size(), 128u * 1024);

  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "one byte short" : "no limit");
    fs::remove_all(run);
    fs::create_directory(run);
    Command c = command({store});
    if (limited)
      c.fileSizeLimit = static_cast<long long>(text.size()) - 1;
    Outcome outcome = runCommand(c);

    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    Files files = snapshot(run);
    EXPECT_EQ(files["0.txt"], "before\r\n");
    EXPECT_EQ(files["2.txt"], "after\r\n");
    if (limited) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.errors, "msgextract: " + store + ": message 1 (1.txt): " + strerror(EFBIG) + "\n");
      EXPECT_EQ(files.count("1.txt"), 0u) << "a file cut short stays";
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.errors, "");
      EXPECT_TRUE(files["1.txt"] == text) << "1.txt differs: " << files["1.txt"].size()
                                           << " bytes, " << text.size() << " expected";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LargeBody,
    testing::Values(
        LargeBodyRow{"LineFeedsInOneBlock", std::string(300 * 1024, '\n'), 300 * 1024},
        LargeBodyRow{"ALineFeedThenLineFeeds", "x" + std::string(200 * 1024, '\n'), 1 << 20},
        LargeBodyRow{"LineFeedsInSmallBlocks", std::string(140 * 1024, '\n'), 1000},
        LargeBodyRow{"ShortLines", repeated("ab\n", 60 * 1024), 70000},
        LargeBodyRow{"NoLineFeedUntilTheEnd", std::string(256 * 1024, 'x') + "\n", 256 * 1024 + 1},
        LargeBodyRow{"JustOverTheRoom", std::string(128 * 1024, 'y') + "z", 4096},
        LargeBodyRow{"JustOverTheGrownRoom", std::string(2 * 1024 * 1024 + 64, 'y') + "z",
                     100000},
        LargeBodyRow{"LineFeedsPastTheGrownRoom", std::string(1536 * 1024, '\n'), 1 << 20}),
    [](const testing::TestParamInfo<LargeBodyRow>& info) {
      return std::string(info.param.name);
    });

// Standard output that takes nothing in: the messages come out all the same,
// none of them carries progress text, and the store is left as it was.
struct UnusableOutputRow {
  const char* name;
  Output output;
};
void PrintTo(const UnusableOutputRow& row, std::ostream* out) { *out << row.name; }


class UnusableOutput : public EndToEnd,
                       public testing::WithParamInterface<UnusableOutputRow> {};

TEST_P(UnusableOutput, ChangesNothingButTheProgress) {
  Files expected;
  std::vector<unsigned char> bytes = realisticStore(expected);
  std::string store = putStore(bytes);

  Outcome outcome = runCommand(command({store}, GetParam().output));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(snapshot(run), expected);
  EXPECT_EQ(readFile(store), asString(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UnusableOutput,
    testing::Values(UnusableOutputRow{"Closed", Output::Closed},
                    UnusableOutputRow{"ReaderGone", Output::ReaderGone},
                    UnusableOutputRow{"DevNull", Output::DevNull}),
    [](const testing::TestParamInfo<UnusableOutputRow>& info) {
      return std::string(info.param.name);
    });

// A store cut short inside its last message, slot 3, whose second block is
// the last thing in the file. Slots 0 to 2 lie before the cut.
struct TruncatedRow {
  const char* name;
  uint32_t keptOfLastBlock;  // bytes of the last block (header and data) kept
  bool fileExpected;         // data cut: the body is written, zeros for the rest
  const char* reason;
  bool directoryInTheWay = false;  // 3.txt is a directory: its line alone
};
void PrintTo(const TruncatedRow& row, std::ostream* out) { *out << row.name; }


class TruncatedStore : public EndToEnd,
                       public testing::WithParamInterface<TruncatedRow> {};

TEST_P(TruncatedStore, NamesTheDamagedMessageAndExtractsTheOthers) {
  const TruncatedRow& row = GetParam();
  const std::string head = "From: eve@example.org\n\nThe start,\n";
  const std::string tail = "and the end that is cut.\n";
  StoreWriter w = newStore();
  uint32_t first = addBody(w, {"first\n"});
  uint32_t second = addBody(w, {"second\r\n", "more\n"}, {1, 0});
  std::vector<uint32_t> entries = {addRecord(w, first), addRecord(w, second),
                                   addRecord(w, 0), addRecord(w, 0)};
  addIndex(w, {entries});
  setBodyOffset(w, entries[2], addBody(w, {"third\n"}));
  uint32_t headBlock = addBlock(w, head, 0);
  uint32_t tailBlock = addBlock(w, tail, 0);
  putWord(w, headBlock + 12, tailBlock);
  setBodyOffset(w, entries[3], headBlock);
  w.bytes.resize(tailBlock + row.keptOfLastBlock);
  std::string store = putStore(w.bytes);
  if (row.directoryInTheWay)
    fs::create_directory(run + "/3.txt");

  Outcome outcome = runCommand(command({store}));

  Files expected = {{"0.txt", "first\r\n"},
                    {"1.txt", "second\r\r\nmore\r\n"},
                    {"2.txt", "third\r\n"}};
  if (row.directoryInTheWay) {
    expected["3.txt"] = kDirectory;
  } else if (row.fileExpected) {
    std::string kept = tail.substr(0, row.keptOfLastBlock - 16);
    expected["3.txt"] =
        textOf(head + kept + std::string(tail.size() - kept.size(), '\0'));
  }
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  // A message written (in part) names its file; one the damage kept from
  // being written says so.
  std::string line = row.fileExpected || row.directoryInTheWay
                         ? ": message 3 (3.txt): " +
                               std::string(row.directoryInTheWay ? strerror(EISDIR) : row.reason)
                         : ": message 3: " + std::string(row.reason) + "; not written";
  EXPECT_EQ(outcome.errors, "msgextract: " + store + line + "\n");
  EXPECT_EQ(outcome.output, stepsFor(4));
  EXPECT_EQ(snapshot(run), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncatedStore,
    testing::Values(
        TruncatedRow{"InsideLastData", 16 + 7, true, "body data past end of store"},
        // The file fails: its line is the message's one line.
        TruncatedRow{"InsideLastDataWithADirectoryInTheWay", 16 + 7, true, "", true},
        TruncatedRow{"InsideLastHeader", 9, false, "block header past end of store"},
        // Not even the second header's first byte: the chain leads past
        // the end of the store.
        TruncatedRow{"AtLastHeader", 0, false, "block header past end of store"}),
    [](const testing::TestParamInfo<TruncatedRow>& info) {
      return std::string(info.param.name);
    });

// A writer appends to the store while the command reads it. A pipe of
// 4 KiB that is not read holds the run about halfway through 2,000
// messages, with the store open and its size taken; the second block of
// the last message's chain is appended then, at the end of the store as it
// was opened. The run reads the store as it was when opened: the chain
// breaks off at that end.
TEST_F(EndToEnd, StoreThatGrowsDuringTheRunReadsAsItWasOpened) {
  const int slots = 2000;
  StoreWriter w = newStore();
  Files expected;
  std::vector<std::vector<uint32_t>> pages;
  uint32_t chain = 0;  // the last message's first block
  for (int k = 0; k <= slots; ++k) {
    if (k % 51 == 0)
      pages.emplace_back();
    std::string body = "message " + std::to_string(k) + "\n";
    uint32_t first = k < slots ? addBody(w, {body}) : (chain = addBlock(w, "head\n", 0));
    pages.back().push_back(addRecord(w, first));
    if (k < slots)
      expected[std::to_string(k) + ".txt"] = textOf(body);
  }
  addIndex(w, pages);
  uint32_t openedEnd = currentOffset(w);
  putWord(w, chain + 12, openedEnd);
  std::vector<unsigned char> opened = w.bytes;
  addBlock(w, "tail\n", 0);
  std::string store = putStore(opened);

  Command c = command({store});
  c.pipeSize = kSmallPipe;
  Running running;
  ASSERT_TRUE(startCommand(c, running)) << strerror(errno);
  bool held = pipeStaysAt(running.outputFd, kSmallPipe - 511, 20000);
  EXPECT_TRUE(held) << "the run was not held by its output";
  std::ofstream(store, std::ios::binary | std::ios::app)
      << asString(std::vector<unsigned char>(w.bytes.begin() + openedEnd, w.bytes.end()));
  Outcome outcome = finishCommand(running, 60000);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors, "msgextract: " + store + ": message " + std::to_string(slots) +
                                ": block header past end of store; not written\n");
  EXPECT_EQ(readFile(store).size(), w.bytes.size()) << "the store did not grow";
  EXPECT_EQ(snapshot(run), expected);
}

// A disk image on a loop device is read by offset like a file, and its size
// is where a seek to its end lands. Only root can attach one.
TEST_F(EndToEnd, StoreOnABlockDeviceIsRead) {
  if (geteuid() != 0)
    GTEST_SKIP() << "attaching a loop device takes root";
  std::string losetup;
  for (const char* path : {"/usr/sbin/losetup", "/sbin/losetup"})
    if (losetup.empty() && access(path, X_OK) == 0)
      losetup = path;
  if (losetup.empty())
    GTEST_SKIP() << "no losetup";
  Files expected;
  std::vector<unsigned char> bytes = numberedStore(5, &expected);
  bytes.resize((bytes.size() + 511) / 512 * 512, 0);  // whole sectors
  std::string image = putStore(bytes);
  Command attach;
  attach.program = losetup;
  attach.arguments = {"--find", "--show", "--read-only", image};
  attach.directory = root;
  Outcome attached = runCommand(attach);
  if (!attached.exited || attached.status != 0 || attached.output.empty())
    GTEST_SKIP() << "no loop device here: " << attached.errors;
  std::string device = attached.output.substr(0, attached.output.find('\n'));
  struct stat status;
  EXPECT_EQ(stat(device.c_str(), &status), 0);
  EXPECT_TRUE(S_ISBLK(status.st_mode)) << device;

  Outcome outcome = runCommand(command({device}));
  Command detach = attach;
  detach.arguments = {"--detach", device};
  Outcome detached = runCommand(detach);
  EXPECT_TRUE(detached.exited && detached.status == 0) << detached.errors;

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, stepsFor(5));
  EXPECT_EQ(snapshot(run), expected);
}

// -d DIR: the folder is made with its parents; one store goes into it,
// several into a folder each, named after the store.
TEST_F(EndToEnd, FoldersAreMadeForTheStores) {
  Files inbox;
  Files sent;
  std::string inboxStore = putStore(numberedStore(3, &inbox), "inbox.store");
  std::string sentStore = putStore(realisticStore(sent), "sent.store");
  struct Row {
    std::vector<std::string> arguments;
    std::map<std::string, Files> folders;  // relative to the run's directory
    std::string output;
  };
  const std::vector<Row> rows = {
      {{"-d", "out/a/b", inboxStore}, {{"out/a/b", inbox}}, stepsFor(3)},
      {{"--directory=mail", inboxStore, sentStore},
       {{"mail", {{"inbox", kDirectory}, {"sent", kDirectory}}},
        {"mail/inbox", inbox},
        {"mail/sent", sent}},
       stepsFor(3) + stepsFor(kRealisticSlots)}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].arguments[1]);
    Command c = command(rows[i].arguments);
    c.directory = root + "/run" + std::to_string(i);
    fs::create_directory(c.directory);

    Outcome outcome = runCommand(c);

    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output, rows[i].output);
    for (const auto& [folder, files] : rows[i].folders)
      EXPECT_EQ(snapshot(c.directory + "/" + folder), files) << folder;
  }
}

// A folder that holds an earlier run's files is not written into, so that
// two stores never mix in silence, unless -f says to.
TEST_F(EndToEnd, EarlierRunIsRefusedWithoutForce) {
  Files inbox;
  Files sent;
  std::string inboxStore = putStore(numberedStore(3, &inbox), "inbox.store");
  std::string sentStore = putStore(numberedStore(1, &sent), "sent.store");
  ASSERT_EQ(runCommand(command({"-d", "mail", inboxStore})).status, 0);

  Outcome refused = runCommand(command({"-d", "mail", sentStore}));

  ASSERT_TRUE(refused.exited) << "signal " << refused.signal;
  EXPECT_EQ(refused.status, 2);
  // One of the files found is named, whichever the folder lists first.
  const std::string says = "msgextract: " + sentStore + ": mail holds the files of an earlier run (";
  const std::string ends = ".txt, ...); not written over without -f\n";
  EXPECT_EQ(refused.errors.rfind(says, 0), 0u) << refused.errors;
  ASSERT_GT(refused.errors.size(), says.size() + ends.size());
  EXPECT_EQ(refused.errors.substr(refused.errors.size() - ends.size()), ends);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(snapshot(run + "/mail"), inbox);

  Outcome forced = runCommand(command({"-f", "-d", "mail", sentStore}));

  ASSERT_TRUE(forced.exited) << "signal " << forced.signal;
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.errors, "");
  Files mixed = inbox;
  mixed["0.txt"] = sent["0.txt"];
  EXPECT_EQ(snapshot(run + "/mail"), mixed);
}

// The summary goes to a person: standard error on a terminal, or -v. A
// pipe gets today's lines and nothing more.
struct SummaryRow {
  const char* name;
  bool terminal;
  bool verbose;
  bool summary;
};
void PrintTo(const SummaryRow& row, std::ostream* out) { *out << row.name; }

class Summary : public EndToEnd, public testing::WithParamInterface<SummaryRow> {};

TEST_P(Summary, ComesOnATerminalOrWhenAskedFor) {
  const SummaryRow& row = GetParam();
  Files expected;
  std::vector<unsigned char> bytes = realisticStore(expected);
  // Slot 12 leads past the end of the store: one damaged message.
  std::string store = putStore(bytes, "my store.bin");
  std::vector<std::string> arguments = {"-d", "mail", store};
  if (row.verbose)
    arguments.insert(arguments.begin(), "-v");
  Command c = command(arguments);
  c.errorOnTerminal = row.terminal;

  Outcome outcome = runCommand(c);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  std::string summary = "msgextract: '" + store +
                        "': 8 messages written to mail; 4 not: 2 repeats, 1 empty, "
                        "1 deleted (--deleted recovers them)\n";
  EXPECT_EQ(outcome.errors, row.summary ? summary : "");
  EXPECT_EQ(outcome.output, stepsFor(kRealisticSlots));
  EXPECT_EQ(snapshot(run + "/mail"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    StandardError, Summary,
    testing::Values(SummaryRow{"Terminal", true, false, true},
                    SummaryRow{"Pipe", false, false, false},
                    SummaryRow{"PipeVerbose", false, true, true}),
    [](const testing::TestParamInfo<SummaryRow>& info) {
      return std::string(info.param.name);
    });

// Lines name the store as given, quoted when it holds a blank, and each
// message by its number and its file's path.
TEST_F(EndToEnd, LinesNameTheStoreAndTheMessage) {
  StoreWriter w = newStore();
  uint32_t first = addBody(w, {"first\n"});
  std::vector<uint32_t> entries = {addRecord(w, first), addRecord(w, 0)};
  addIndex(w, {entries});
  setBodyOffset(w, entries[1], currentOffset(w) + 100);  // past the end
  std::string store = putStore(w.bytes, "old mail.store");
  fs::create_directory(run + "/my mail");
  fs::create_directory(run + "/my mail/0.txt");  // in the way, on its own

  Outcome damaged = runCommand(command({"-d", "box", store}));
  Outcome inTheWay = runCommand(command({"-f", "-d", "my mail", store}));

  ASSERT_TRUE(damaged.exited) << "signal " << damaged.signal;
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.errors, "msgextract: '" + store +
                                "': message 1: block header past end of store; not written\n");
  ASSERT_TRUE(inTheWay.exited) << "signal " << inTheWay.signal;
  EXPECT_EQ(inTheWay.status, 1);
  EXPECT_EQ(inTheWay.errors, "msgextract: '" + store + "': message 0 ('my mail/0.txt'): " +
                                 strerror(EISDIR) + "\nmsgextract: '" + store +
                                 "': message 1: block header past end of store; not written\n");
}

// A folder no file can be made in is named once, with the reason, and the
// run stops there: nothing written, status 2. Root may write anywhere, so
// as root the run is made by the user nobody.
TEST_F(EndToEnd, ReadOnlyFolderIsOneLine) {
  Files expected;
  std::string store = putStore(numberedStore(50, &expected));
  Command c = command({"-v", store});
  ASSERT_EQ(chmod(run.c_str(), 0555), 0) << strerror(errno);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root.c_str(), 0755), 0) << strerror(errno);
    ASSERT_EQ(chmod(store.c_str(), 0644), 0) << strerror(errno);
    c.user = 65534;
  }

  Outcome outcome = runCommand(c);
  chmod(run.c_str(), 0755);

  if (outcome.exited && outcome.status == 127)
    GTEST_SKIP() << "cannot run as another user here";
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  // Said before a message is read: the folder takes not even the lock.
  EXPECT_EQ(outcome.errors, "msgextract: " + store +
                                ": cannot write into the current folder: " +
                                strerror(EACCES) + "\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), Files{});
}

// A folder that can be written but not read cannot be looked at for an
// earlier run's files: it is refused, never taken as empty.
TEST_F(EndToEnd, FolderThatCannotBeListedIsRefused) {
  std::string store = putStore(numberedStore(3));
  fs::create_directory(run + "/mail");
  writeFile(run + "/mail/0.txt", "an earlier run's\n");
  Command c = command({"-d", "mail", store});
  ASSERT_EQ(chmod((run + "/mail").c_str(), 0333), 0) << strerror(errno);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root.c_str(), 0755), 0) << strerror(errno);
    ASSERT_EQ(chmod(run.c_str(), 0755), 0) << strerror(errno);
    ASSERT_EQ(chmod(store.c_str(), 0644), 0) << strerror(errno);
    c.user = 65534;
  }

  Outcome outcome = runCommand(c);
  chmod((run + "/mail").c_str(), 0755);

  if (outcome.exited && outcome.status == 127)
    GTEST_SKIP() << "cannot run as another user here";
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors,
            "msgextract: " + store + ": cannot list mail: " + strerror(EACCES) + "\n");
  EXPECT_EQ(snapshot(run + "/mail"), (Files{{"0.txt", "an earlier run's\n"}}));
}

// Only "/" separates folders here: a store named with backslashes and
// dots gets a folder of that name inside DIR, never DIR's parent.
TEST_F(EndToEnd, BackslashesInAStoresNameStayInsideTheFolder) {
  std::string odd = putStore(numberedStore(2), "a\\..");
  std::string plain = putStore(numberedStore(1), "inbox.store");
  fs::create_directories(run + "/top/mail");

  Outcome outcome = runCommand(command({"-d", "top/mail", odd, plain}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(snapshot(run + "/top"), (Files{{"mail", kDirectory}}));
  EXPECT_EQ(snapshot(run + "/top/mail"), (Files{{"a\\.", kDirectory}, {"inbox", kDirectory}}));
  EXPECT_EQ(snapshot(run + "/top/mail/a\\."),
            (Files{{"0.txt", "message 0\r\n"}, {"1.txt", "message 1\r\n"}}));
}

// A Maildir of the store: each message in cur/ under a name of its own,
// its lines Unix ones, its time the message's date (else the store's);
// nothing left in tmp/. A second run into the same folder is an earlier
// run's, refused without -f.
TEST_F(EndToEnd, MaildirHoldsEachMessageWithItsDate) {
  std::string store = putStore(makeStore({{"Date: Sat, 1 Mar 1997 10:00:00 +0100\r\n\r\nbody\r\n"},
                                          {"Subject: undated\n\nline\n"}}),
                               "inbox.store");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, store.c_str(), times, 0), 0) << strerror(errno);

  Outcome outcome = runCommand(command({"--maildir", "-d", "mail", store}));
  Outcome again = runCommand(command({"--maildir", "-d", "mail", store}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(snapshot(run + "/mail"), (Files{{"inbox", kDirectory}}));
  EXPECT_EQ(snapshot(run + "/mail/inbox/tmp"), Files{});
  EXPECT_EQ(snapshot(run + "/mail/inbox/new"), Files{});
  std::map<std::string, int64_t> dates;  // contents -> time
  for (const fs::directory_entry& entry : fs::directory_iterator(run + "/mail/inbox/cur")) {
    std::string name = entry.path().filename().string();
    struct stat status;
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    // TIME.MslotSmark.host:2,S, the time the message's own.
    EXPECT_EQ(name.substr(0, name.find('.')), std::to_string(status.st_mtime)) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ":2,S") << name;
    dates[readFile(entry.path().string())] = status.st_mtime;
  }
  EXPECT_EQ(dates, (std::map<std::string, int64_t>{
                       {"Date: Sat, 1 Mar 1997 10:00:00 +0100\n\nbody\n", 857206800},
                       {"Subject: undated\n\nline\n", 1000000000}}));

  ASSERT_TRUE(again.exited) << "signal " << again.signal;
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.errors, "msgextract: " + store +
                              ": mail holds the files of an earlier run (inbox, ...); not "
                              "written over without -f\n");
}

}  // namespace
}  // namespace msgextract
