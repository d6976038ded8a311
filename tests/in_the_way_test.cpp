// Things in the way of the files a run writes, through the real binary and
// the real file system. Whatever stands at an output's name, the run writes
// nothing but files it made itself: it never writes through a link or into
// a second name of someone's file, never replaces the store it reads, never
// waits on a FIFO, and never shares a folder with another run. Nothing
// outside the output folder changes, and the store stays byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "testkit/store_writer.h"
#include "tests/command.h"
#include "tests/files.h"

namespace msgextract {
namespace {

namespace fs = std::filesystem;

// Each entry of a folder: its kind, link count and contents, so that a
// change of any of them shows.
// In the folder around the run's, a file's link count is left out: a
// second name of it in the run's folder may go.
std::map<std::string, std::string> snapshot(const std::string& folder, bool links = true) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string path = entry.path().string();
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
      continue;
    std::string kind = S_ISLNK(status.st_mode)   ? "link to " + fs::read_symlink(path).string()
                       : S_ISDIR(status.st_mode) ? "folder"
                       : S_ISFIFO(status.st_mode) ? "fifo"
                       : S_ISREG(status.st_mode)
                           ? "file x" + (links ? std::to_string(status.st_nlink) : "") + ": " +
                                 readFile(path)
                           : "other";
    entries[entry.path().filename().string()] = kind;
  }
  return entries;
}

// The output kinds, and the name of the one file of each that a thing is
// put in the way of: message 1's file, the mbox, or a temporary name of
// the mbox that some other run might have left.
enum Kind { kText, kEml, kMbox, kPart };
const char* const kKindNames[] = {"Txt", "Eml", "Mbox", "PlantedPart"};
const char* const kTargets[] = {"1.txt", "1.eml", "inbox.mbox", "inbox.mbox.part"};

// Where the run writes: the current folder (names in the way are
// replaced), -d mail (a folder holding an earlier run's files is refused),
// -f -d mail (replaced).
enum Where { kCurrent, kFolder, kForced };
const char* const kWhereNames[] = {"Current", "Folder", "Forced"};

enum Result {
  kReplaced,    // status 0; the name now holds the run's own new file
  kUntouched,   // status 0; the thing stays, the run's files are written
  kOneLine,     // status 1; the thing stays, named in one line
  kRefused,     // status 2; nothing is written at all, one line says why
  kRemoved,     // status 0; the name is gone (a stopped run's temporary
                // name), what it led to stays, the run's files are written
};

struct Setting {
  std::string root;    // holds precious.txt and inbox.store
  std::string folder;  // where the run writes
  std::string target;  // the output's name in the folder
  std::string store;   // the store's path as the run is given it
  int held = -1;       // a descriptor the thing keeps open, if any
};

void symlinkOut(Setting& s) {
  ASSERT_EQ(symlink((s.root + "/precious.txt").c_str(), s.target.c_str()), 0) << strerror(errno);
}
void hardLink(Setting& s) {
  ASSERT_EQ(link((s.root + "/precious.txt").c_str(), s.target.c_str()), 0) << strerror(errno);
}
void fifo(Setting& s) { ASSERT_EQ(mkfifo(s.target.c_str(), 0644), 0) << strerror(errno); }
void fifoWithReader(Setting& s) {
  fifo(s);
  s.held = open(s.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(s.held, 0) << strerror(errno);
}
void linkToFifo(Setting& s) {
  ASSERT_EQ(mkfifo((s.root + "/fifo").c_str(), 0644), 0) << strerror(errno);
  s.held = open((s.root + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(s.held, 0) << strerror(errno);
  ASSERT_EQ(symlink((s.root + "/fifo").c_str(), s.target.c_str()), 0) << strerror(errno);
}
void linkToDevice(Setting& s) {
  ASSERT_EQ(symlink("/dev/null", s.target.c_str()), 0) << strerror(errno);
}
void socketThere(Setting& s) {
  s.held = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s.held, 0) << strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(s.target.size(), sizeof address.sun_path);
  strcpy(address.sun_path, s.target.c_str());
  ASSERT_EQ(bind(s.held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << strerror(errno);
  ASSERT_EQ(listen(s.held, 1), 0) << strerror(errno);
}
void folder(Setting& s) { ASSERT_EQ(mkdir(s.target.c_str(), 0755), 0) << strerror(errno); }
// The store is the output's name itself: the run is given that name.
void storeItself(Setting& s) {
  ASSERT_EQ(rename(s.store.c_str(), s.target.c_str()), 0) << strerror(errno);
  s.store = s.target;
}
void linkToStore(Setting& s) {
  ASSERT_EQ(symlink(s.store.c_str(), s.target.c_str()), 0) << strerror(errno);
}
// Another run writing the folder holds its lock.
void lockHeld(Setting& s) {
  s.held = open((s.folder + "/.msgextract.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(s.held, 0) << strerror(errno);
  ASSERT_EQ(flock(s.held, LOCK_EX | LOCK_NB), 0) << strerror(errno);
}

struct ThingRow {
  const char* name;
  void (*make)(Setting&);
  Result results[3];  // by Where
  const char* lines[3];  // what the line says, by Where
};

const char kEarlier[] = "holds the files of an earlier run";
const char kIsStore[] = "is the store being read";

const ThingRow kThings[] = {
    {"SymlinkOut", symlinkOut, {kReplaced, kRefused, kReplaced}, {"", kEarlier, ""}},
    {"HardLink", hardLink, {kReplaced, kRefused, kReplaced}, {"", kEarlier, ""}},
    {"Fifo", fifo, {kOneLine, kRefused, kOneLine}, {"not a regular file", kEarlier, "not a regular file"}},
    {"FifoWithReader", fifoWithReader, {kOneLine, kRefused, kOneLine},
     {"not a regular file", kEarlier, "not a regular file"}},
    {"Socket", socketThere, {kOneLine, kRefused, kOneLine},
     {"not a regular file", kEarlier, "not a regular file"}},
    // The link goes; what it leads to stays as it was.
    {"LinkToFifo", linkToFifo, {kReplaced, kRefused, kReplaced}, {"", kEarlier, ""}},
    {"LinkToDevice", linkToDevice, {kReplaced, kRefused, kReplaced}, {"", kEarlier, ""}},
    {"Folder", folder, {kOneLine, kRefused, kOneLine}, {"Is a directory", kEarlier, "Is a directory"}},
    // The store is never taken for an earlier run's file.
    {"StoreItself", storeItself, {kRefused, kRefused, kRefused}, {kIsStore, kIsStore, kIsStore}},
    {"LinkToStore", linkToStore, {kRefused, kRefused, kRefused}, {kIsStore, kIsStore, kIsStore}},
    {"LockHeld", lockHeld, {kRefused, kRefused, kRefused},
     {"another run is writing into it", "another run is writing into it",
      "another run is writing into it"}},
};

// What a message's file holds, by kind.
std::string expectedAt(Kind kind) {
  return kind == kMbox ? "" : "message 1\r\n";
}

class InTheWay : public testing::TestWithParam<std::tuple<int, int, int>> {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/msgextract-way-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    root = pattern;
    fs::create_directory(root + "/run");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root;
};

TEST_P(InTheWay, NothingButTheRunsOwnFilesIsWritten) {
  const ThingRow& thing = kThings[std::get<0>(GetParam())];
  Kind kind = static_cast<Kind>(std::get<1>(GetParam()));
  Where where = static_cast<Where>(std::get<2>(GetParam()));
  Result result = thing.results[where];
  std::string line = thing.lines[where];
  // A temporary name of the mbox is what a stopped run left (two runs
  // never write one folder): a run that may replace removes a file or a
  // link there, and leaves anything else; it never writes into it, as its
  // own has its process's number in it.
  if (kind == kPart) {
    if (thing.make == storeItself || thing.make == linkToStore)
      GTEST_SKIP() << "the store has no temporary name";
    if (thing.make != lockHeld && where == kForced) {
      result = thing.results[kForced] == kReplaced ? kRemoved : kUntouched;
      line = "";
    }
  }
  // An mbox is a mail folder of the user's: in the current folder too, one
  // there (or a stopped run's part of one) is replaced only with -f.
  if ((kind == kMbox || kind == kPart) && where == kCurrent) {
    result = thing.results[kFolder];
    line = thing.lines[kFolder];
  }

  std::vector<std::vector<std::string>> bodies;
  for (int k = 0; k < 3; ++k)
    bodies.push_back({"message " + std::to_string(k) + "\n"});
  std::vector<unsigned char> bytes = makeStore(bodies);
  std::string storeBytes(bytes.begin(), bytes.end());
  writeFile(root + "/precious.txt", "precious\n");
  Setting s;
  s.root = root;
  s.store = root + "/inbox.store";
  writeFile(s.store, storeBytes);
  s.folder = where == kCurrent ? root + "/run" : root + "/run/mail";
  fs::create_directories(s.folder);
  s.target = s.folder + "/" + kTargets[kind];
  thing.make(s);
  if (HasFatalFailure())
    return;
  std::map<std::string, std::string> rootBefore = snapshot(root, false);
  rootBefore.erase("run");
  std::map<std::string, std::string> folderBefore = snapshot(s.folder);

  Command c;
  c.program = MSGEXTRACT_BINARY;
  c.directory = root + "/run";
  if (where == kForced)
    c.arguments.push_back("-f");
  if (where != kCurrent)
    c.arguments.insert(c.arguments.end(), {"-d", "mail"});
  if (kind == kEml)
    c.arguments.push_back("--eml");
  if (kind == kMbox || kind == kPart)
    c.arguments.push_back("--mbox");
  c.arguments.push_back(s.store);
  // A watchdog, not a measure: a run that waits on a FIFO waits for ever.
  Outcome outcome = runCommand(c, 20000);
  if (s.held >= 0)
    close(s.held);

  ASSERT_FALSE(outcome.timedOut) << "the run waited";
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  int status = result == kRefused ? 2 : result == kOneLine ? 1 : 0;
  EXPECT_EQ(outcome.status, status) << outcome.errors;
  if (line.empty())
    EXPECT_EQ(outcome.errors, "");
  else
    EXPECT_NE(outcome.errors.find(line), std::string::npos) << outcome.errors;
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), line.empty() ? 0 : 1)
      << outcome.errors;

  // Nothing outside the folder changed, the store least of all.
  std::map<std::string, std::string> rootAfter = snapshot(root, false);
  rootAfter.erase("run");
  EXPECT_EQ(rootAfter, rootBefore);
  EXPECT_EQ(readFile(s.store), storeBytes);

  std::map<std::string, std::string> folderAfter = snapshot(s.folder);
  EXPECT_EQ(folderAfter.count(".msgextract.lock"), thing.make == lockHeld ? 1u : 0u)
      << "the lock's file is left behind";
  if (result == kRefused) {
    EXPECT_EQ(folderAfter, folderBefore);
    return;
  }
  if (result == kReplaced) {
    struct stat status;
    ASSERT_EQ(lstat(s.target.c_str(), &status), 0);
    ASSERT_TRUE(S_ISREG(status.st_mode)) << "the thing is still there";
    EXPECT_EQ(status.st_nlink, 1u) << "written into a second name of another file";
    if (kind != kMbox) {
      EXPECT_EQ(readFile(s.target), expectedAt(kind));
    }
  } else if (result == kRemoved) {
    struct stat status;
    EXPECT_NE(lstat(s.target.c_str(), &status), 0) << "the stopped run's file is left";
  } else {
    EXPECT_EQ(folderAfter[kTargets[kind]], folderBefore[kTargets[kind]]) << "the thing changed";
  }
  // The run's own files, and nothing else new: no temporary file is left.
  for (const auto& [name, entry] : folderAfter) {
    if (folderBefore.count(name) && name != kTargets[kind])
      continue;
    bool ours = name == kTargets[kind] || name == "0.txt" || name == "2.txt" || name == "0.eml" ||
                name == "2.eml" || (name == "inbox.mbox" && kind >= kMbox);
    EXPECT_TRUE(ours) << "left behind: " << name;
  }
  if (kind == kMbox || kind == kPart) {
    bool kept = result != kOneLine;
    EXPECT_EQ(folderAfter.count("inbox.mbox") && folderAfter["inbox.mbox"].find("message 2") !=
                                                     std::string::npos,
              kept || kind == kPart);
  } else {
    const char* extension = kind == kEml ? ".eml" : ".txt";
    for (int k : {0, 2})
      EXPECT_EQ(folderAfter[std::to_string(k) + extension],
                "file x1: message " + std::to_string(k) + "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Things, InTheWay,
    testing::Combine(testing::Range(0, static_cast<int>(sizeof kThings / sizeof kThings[0])),
                     testing::Range(0, 4), testing::Range(0, 3)),
    [](const testing::TestParamInfo<std::tuple<int, int, int>>& info) {
      return std::string(kThings[std::get<0>(info.param)].name) +
             kKindNames[std::get<1>(info.param)] + kWhereNames[std::get<2>(info.param)];
    });

}  // namespace
}  // namespace msgextract
