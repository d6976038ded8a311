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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testkit/expected_output.h"
#include "testkit/store_writer.h"
#include "testkit/turning_chain.h"
#include "tests/command.h"

namespace msgextract {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // name -> contents

const uint32_t kSkipMark = 508;
const char kDirectory[] = "<directory>";
const char kOther[] = "<not a regular file>";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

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

// Reads the FIFO at path from its writer's open to its writer's close.
// False when no writer has come and gone within timeoutMs.
bool readFifo(const std::string& path, int timeoutMs, std::string& into) {
  // Opened without waiting, the FIFO shows no end (POLLHUP) until a writer
  // has opened and closed it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ended = false;
  while (!ended) {
    pollfd watched = {fd, POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0)
      break;
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0)
      into.append(chunk, static_cast<size_t>(got));
    else if (got == 0 && (watched.revents & POLLHUP) != 0)
      ended = true;
    else if (got < 0 && errno != EAGAIN && errno != EINTR)
      break;
  }
  close(fd);
  return ended;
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

// Against a pipe, progress goes out in blocks of whole steps while the run
// goes on. A FIFO named 300.txt holds the run at slot 300 until we read it,
// so what has reached the pipe by then was written before the end. With 410
// slots, byte 512 and byte 1024 of the steps fall inside a step.
TEST_F(EndToEnd, PipeReceivesWholeStepsBeforeTheEnd) {
  const int slots = 410;
  const int heldAt = 300;
  Files expected;
  std::string store = putStore(numberedStore(slots, &expected));
  std::string fifo = run + "/" + std::to_string(heldAt) + ".txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
  std::string allSteps = stepsFor(slots);
  std::string stepsBeforeHold;  // the steps of slots 0 to 299
  std::vector<size_t> boundaries = {0};
  for (long long k = 0; k < slots; ++k) {
    std::string step = std::to_string(k * 100 / slots) + "%\r";
    if (k < heldAt)
      stepsBeforeHold += step;
    boundaries.push_back(boundaries.back() + step.size());
  }

  Running running;
  ASSERT_TRUE(startCommand(command({store}), running)) << strerror(errno);
  // No more than one block of 512 bytes may be held back.
  EXPECT_TRUE(readOutputUntil(running, stepsBeforeHold.size() - 512, 10000))
      << "only " << running.output.size() << " bytes before the hold";
  // Whatever else comes while the run is held; the step of slot 299 must
  // not be among it, as the block still holds it.
  readOutputUntil(running, stepsBeforeHold.size(), 300);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(running.pid), &info,
         WEXITED | WNOHANG | WNOWAIT);
  EXPECT_EQ(info.si_pid, 0) << "the run ended while held at " << fifo;
  std::string early = running.output;
  EXPECT_FALSE(early.empty());
  EXPECT_LT(early.size(), stepsBeforeHold.size());
  EXPECT_EQ(early, stepsBeforeHold.substr(0, early.size()));
  EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), early.size()),
            boundaries.end())
      << "a step cut at byte " << early.size();

  // Let the run go: our own writer end keeps the FIFO from reading as ended
  // before the run has opened it.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0) << strerror(errno);
  if (reader < 0)
    kill(running.pid, SIGKILL);  // it would wait for a reader for ever
  int keeper = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  Outcome outcome = finishCommand(running, 60000);
  close(keeper);
  std::string fromFifo;
  char chunk[4096];
  for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) > 0;)
    fromFifo.append(chunk, static_cast<size_t>(got));
  close(reader);

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, allSteps);
  EXPECT_EQ(fromFifo, expected[std::to_string(heldAt) + ".txt"]);
  Files files = snapshot(run);
  expected[std::to_string(heldAt) + ".txt"] = kOther;  // still the FIFO
  EXPECT_EQ(files, expected);
}

// On a terminal each step goes out by itself the moment it is formed. Every
// output file is a FIFO, so the run waits at each slot until we read that
// slot's file: while it waits at slot k, the terminal must hold the steps
// of slots 0 to k - 1, each complete, and nothing of slot k.
TEST_F(EndToEnd, TerminalReceivesEachStepBeforeTheNextSlot) {
  const int slots = 7;
  Files expected;
  std::string store = putStore(numberedStore(slots, &expected));
  std::vector<std::string> steps;
  for (long long k = 0; k < slots; ++k) {
    steps.push_back(std::to_string(k * 100 / slots) + "%\r");
    std::string fifo = run + "/" + std::to_string(k) + ".txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
  }

  Running running;
  ASSERT_TRUE(startCommand(command({store}, Output::Terminal), running))
      << strerror(errno);
  std::string shown;  // the steps the terminal must have received by now
  Files bodies;
  bool held = true;
  for (int k = 0; k < slots && held; ++k) {
    std::string name = std::to_string(k) + ".txt";
    SCOPED_TRACE("held at " + name);
    EXPECT_TRUE(readOutputUntil(running, shown.size(), 10000))
        << "the terminal shows only \"" << running.output << "\"";
    // Anything more would be the step of a slot not yet handled.
    readOutputUntil(running, shown.size() + 1, 100);
    EXPECT_EQ(running.output, shown);
    held = running.output == shown;
    if (held) {
      held = readFifo(run + "/" + name, 10000, bodies[name]);
      EXPECT_TRUE(held) << "the run did not write " << name;
    }
    shown += steps[static_cast<size_t>(k)];
  }
  if (!held)
    kill(running.pid, SIGKILL);  // it may wait at a FIFO for ever
  Outcome outcome = finishCommand(running, 60000);
  if (!held)
    return;  // the failure is reported above

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, stepsFor(slots));
  EXPECT_EQ(bodies, expected);
  for (auto& [name, contents] : expected)
    contents = kOther;  // still the FIFOs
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

// Only the first store is read. Each further argument is named on standard
// error, before the run's own lines, and changes nothing else.
TEST_F(EndToEnd, FurtherArgumentsAreNamedAndNotRead) {
  Files expected;
  std::string store = putStore(realisticStore(expected));
  // A second store among the extra arguments: were it read, its message
  // would show.
  std::string other = putStore(makeStore({{"from the other store\n"}}),
                               "other.bin");
  const std::string notRead =
      ": not read: one store per run (see EXAMPLES in the manual)\n";
  struct Row {
    std::vector<std::string> arguments;
    std::string errors;
  };
  const std::vector<Row> rows = {
      {{store}, ""},
      {{store, other}, "msgextract: " + other + notRead},
      {{store, other, "--help"},
       "msgextract: " + other + notRead + "msgextract: --help" + notRead}};

  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::to_string(rows[i].arguments.size()) + " arguments");
    Command c = command(rows[i].arguments);
    c.directory = root + "/run" + std::to_string(i);
    fs::create_directory(c.directory);

    Outcome outcome = runCommand(c);

    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, rows[i].errors);
    EXPECT_EQ(outcome.output, stepsFor(kRealisticSlots));
    EXPECT_EQ(snapshot(c.directory), expected);
  }
}

// A store that cannot be opened keeps its status when further arguments
// are named, and their lines come first.
TEST_F(EndToEnd, FurtherArgumentsLeaveTheStatusOfAFailedOpen) {
  Outcome outcome = runCommand(command({"missing.store", "sent.store"}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "msgextract: sent.store: not read: one store per run (see EXAMPLES "
            "in the manual)\nmsgextract: cannot open missing.store: "s +
                strerror(ENOENT) + "\n");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(snapshot(run), Files{});
}

// --help and --version are options as the first argument only; stores of
// those names, here in the run's directory, are reached as ./--help and
// ./--version.
enum class Answer { Help, Version, Extraction };

struct OptionRow {
  const char* name;
  const char* argument;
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

  Outcome outcome = runCommand(command({row.argument}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  switch (row.answer) {
    case Answer::Help:
      EXPECT_EQ(outcome.output.rfind("usage: msgextract STORE\n", 0), 0u)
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
    testing::Values(OptionRow{"Help", "--help", Answer::Help},
                    OptionRow{"Version", "--version", Answer::Version},
                    OptionRow{"StoreNamedHelp", "./--help", Answer::Extraction},
                    OptionRow{"StoreNamedVersion", "./--version", Answer::Extraction}),
    [](const testing::TestParamInfo<OptionRow>& info) {
      return std::string(info.param.name);
    });

TEST_F(EndToEnd, WithoutArgumentPrintsUsage) {
  Outcome outcome = runCommand(command({}));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errors, "usage: msgextract STORE\n");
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
TEST_P(UnopenableStore, IsReportedWithStatusOne) {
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
  EXPECT_EQ(outcome.status, 1);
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

// A file that holds no usable index is said to be so, so that it is not
// taken for a store without messages; the status stays 0.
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
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "msgextract: " + path + ": " + row.reason + "\n");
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
  EXPECT_EQ(outcome.errors, "msgextract: 3.txt: "s + strerror(EISDIR) + "\n");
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
  EXPECT_EQ(outcome.errors, "msgextract: 1.txt: "s + strerror(EFBIG) + "\n");
  EXPECT_EQ(outcome.output, stepsFor(4));
  Files files = snapshot(run);
  for (int k : {0, 2, 3})
    EXPECT_EQ(files[std::to_string(k) + ".txt"], textOf(bodies[k])) << k;
  // A message that did not fit leaves no file cut short behind.
  EXPECT_EQ(files.count("1.txt"), 0u);
  EXPECT_EQ(files.size(), 3u);
}

// An output name that is a symbolic link is written through, as "created or
// truncated" asks; when the write then fails, the link is the user's and
// stays, and the file it leads to is left empty, not cut short.
TEST_F(EndToEnd, SymlinkInTheWayOfAFileThatDoesNotFitIsKept) {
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
  EXPECT_EQ(outcome.errors, "msgextract: 1.txt: "s + strerror(EFBIG) + "\n");
  EXPECT_EQ(outcome.output, stepsFor(3));
  struct stat link;
  ASSERT_EQ(lstat((run + "/1.txt").c_str(), &link), 0) << "the link was removed";
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(keep), "");
  EXPECT_EQ(readFile(run + "/0.txt"), "small\r\n");
  EXPECT_EQ(readFile(run + "/2.txt"), "after\r\n");
}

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
};
void PrintTo(const TruncatedRow& row, std::ostream* out) { *out << row.name; }


class TruncatedStore : public EndToEnd,
                       public testing::WithParamInterface<TruncatedRow> {};

TEST_P(TruncatedStore, NamesTheDamagedSlotAndExtractsTheOthers) {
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

  Outcome outcome = runCommand(command({store}));

  Files expected = {{"0.txt", "first\r\n"},
                    {"1.txt", "second\r\r\nmore\r\n"},
                    {"2.txt", "third\r\n"}};
  if (row.fileExpected) {
    std::string kept = tail.substr(0, row.keptOfLastBlock - 16);
    expected["3.txt"] =
        textOf(head + kept + std::string(tail.size() - kept.size(), '\0'));
  }
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "msgextract: slot 3: "s + row.reason + "\n");
  EXPECT_EQ(outcome.output, stepsFor(4));
  EXPECT_EQ(snapshot(run), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncatedStore,
    testing::Values(
        TruncatedRow{"InsideLastData", 16 + 7, true, "body data past end of store"},
        TruncatedRow{"InsideLastHeader", 9, false, "block header past end of store"},
        // Not even the second header's first byte: the chain leads past
        // the end of the store.
        TruncatedRow{"AtLastHeader", 0, false, "block header past end of store"}),
    [](const testing::TestParamInfo<TruncatedRow>& info) {
      return std::string(info.param.name);
    });

// A writer appends to the store while the command reads it. FIFOs named
// 0.txt and 1.txt hold the run: once 0.txt has been written, the store is
// open and its size taken; the rest of a long chain that turns is appended
// before 1.txt lets the run go on to that chain, slot 2. The run reads the
// store as it was when opened: the chain breaks off at that end.
TEST_F(EndToEnd, StoreThatGrowsDuringTheRunReadsAsItWasOpened) {
  TurningChainStore s = makeTurningChainStore();
  std::string store = putStore(std::vector<unsigned char>(
      s.whole.begin(), s.whole.begin() + s.openedSize));
  for (const char* name : {"0.txt", "1.txt"})
    ASSERT_EQ(mkfifo((run + "/" + name).c_str(), 0644), 0) << strerror(errno);

  Running running;
  ASSERT_TRUE(startCommand(command({store}), running)) << strerror(errno);
  Files bodies;
  bool held = readFifo(run + "/0.txt", 10000, bodies["0.txt"]);
  EXPECT_TRUE(held) << "the run did not write 0.txt";
  if (held) {
    std::ofstream(store, std::ios::binary | std::ios::app)
        << asString(std::vector<unsigned char>(s.whole.begin() + s.openedSize, s.whole.end()));
    held = readFifo(run + "/1.txt", 10000, bodies["1.txt"]);
    EXPECT_TRUE(held) << "the run did not write 1.txt";
  }
  if (!held)
    kill(running.pid, SIGKILL);  // it may wait at a FIFO for ever
  Outcome outcome = finishCommand(running, 60000);
  if (!held)
    return;  // the failure is reported above

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "msgextract: slot 2: block header past end of store\n");
  EXPECT_EQ(outcome.output, stepsFor(4));
  EXPECT_EQ(readFile(store).size(), s.whole.size()) << "the store did not grow";
  Files files = snapshot(run);
  EXPECT_EQ(files, (Files{{"0.txt", kOther}, {"1.txt", kOther}, {"3.txt", s.bodies["3.txt"]}}));
  EXPECT_EQ(bodies["0.txt"], s.bodies["0.txt"]);
  EXPECT_EQ(bodies["1.txt"], s.bodies["1.txt"]);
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

}  // namespace
}  // namespace msgextract
