// Things in the way of the files a run writes, through the real binary and
// the real file system. Whatever stands at an output's name, the run writes
// nothing but files it made itself: it never writes through a link or into
// a second name of someone's file, never replaces the store it reads, never
// waits on a FIFO, and never shares a folder with another run. Nothing
// outside the output folder changes, and the store stays byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
// Another run writing the folder holds its lock: the folder's own.
void lockHeld(Setting& s) {
  s.held = open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  // there is replaced only with -f; a stopped run's part of one is left
  // as it is there, and the run writes its own.
  if (kind == kPart && where == kCurrent && thing.make != lockHeld) {
    result = kUntouched;
    line = "";
  }
  if (kind == kMbox && where == kCurrent) {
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
  EXPECT_EQ(folderAfter.count(".msgextract.lock"), 0u) << "a lock's file is made";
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

// A store of `count` messages "message K\n", every odd one marked deleted.
std::string storeWithDeleted(int count) {
  StoreWriter w = newStore();
  std::vector<uint32_t> entries;
  for (int k = 0; k < count; ++k)
    entries.push_back(
        addRecord(w, addBody(w, {"message " + std::to_string(k) + "\n"}, {}, k % 2 ? 508 : 0)));
  std::vector<std::vector<uint32_t>> pages;
  for (size_t at = 0; at < entries.size(); at += 51)
    pages.emplace_back(entries.begin() + at,
                       entries.begin() + std::min(entries.size(), at + 51));
  addIndex(w, pages);
  return std::string(w.bytes.begin(), w.bytes.end());
}

class OwnFolders : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/msgextract-own-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    root = pattern;
    fs::create_directories(root + "/run");
    fs::create_directories(root + "/victim");
    fs::create_directories(root + "/other");
    writeFile(root + "/victim/precious.txt", "precious\n");
    writeFile(root + "/inbox.store", storeWithDeleted(4));
    writeFile(root + "/other/inbox.store", storeWithDeleted(4));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Command command(const std::vector<std::string>& arguments) {
    Command c;
    c.program = MSGEXTRACT_BINARY;
    c.directory = root + "/run";
    c.arguments = arguments;
    return c;
  }
  std::string root;
};

// A link where the run makes or enters a folder of its own (deleted/, a
// store's folder under -d, a Maildir, its cur/, new/ or tmp/) is never
// followed: it is said in one line, with the messages that would have gone
// there, and nothing changes where it leads.
struct FolderLinkRow {
  const char* name;
  std::vector<std::string> arguments;  // STORE and OTHER: the two stores
  std::vector<std::string> folders;    // made before the run, in run/
  const char* link;                    // in run/, to victim/
  int status;
  const char* line;                    // one line says
};
void PrintTo(const FolderLinkRow& row, std::ostream* out) { *out << row.name; }

class FolderLinks : public OwnFolders, public testing::WithParamInterface<FolderLinkRow> {};

TEST_P(FolderLinks, AreNeverFollowed) {
  const FolderLinkRow& row = GetParam();
  for (const std::string& folder : row.folders)
    fs::create_directories(root + "/run/" + folder);
  std::string link = root + "/run/" + row.link;
  ASSERT_EQ(symlink((root + "/victim").c_str(), link.c_str()), 0) << strerror(errno);
  std::vector<std::string> arguments;
  for (const std::string& argument : row.arguments)
    arguments.push_back(argument == "STORE"   ? root + "/inbox.store"
                        : argument == "OTHER" ? root + "/other/inbox.store"
                                              : argument);

  Outcome outcome = runCommand(command(arguments));

  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, row.status) << outcome.errors;
  EXPECT_NE(outcome.errors.find(row.line), std::string::npos) << outcome.errors;
  EXPECT_EQ(snapshot(root + "/victim"), (std::map<std::string, std::string>{
                                            {"precious.txt", "file x1: precious\n"}}));
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderLinks,
    testing::Values(
        FolderLinkRow{"Deleted", {"--deleted", "STORE"}, {}, "deleted", 1,
                      "message 1 (deleted/1.txt): is a link, not a folder; not followed\n"},
        FolderLinkRow{"DeletedInDirectory", {"-f", "--eml", "--deleted", "-d", "mail", "STORE"},
                      {"mail"}, "mail/deleted", 1,
                      "message 3 (mail/deleted/3.eml): is a link, not a folder; not followed\n"},
        FolderLinkRow{"StoresOwnFolder", {"-d", "mail", "STORE", "OTHER"}, {"mail"},
                      "mail/inbox", 1,
                      "cannot make folder mail/inbox: is a link, not a folder; not followed\n"},
        FolderLinkRow{"Maildir", {"--maildir", "STORE"}, {}, "inbox", 2,
                      "cannot write inbox: is a link, not a folder; not followed\n"},
        FolderLinkRow{"MaildirsCur", {"-f", "--maildir", "-d", "mail", "STORE"}, {"mail/inbox"},
                      "mail/inbox/cur", 2,
                      "cannot write mail/inbox: is a link, not a folder; not followed\n"},
        FolderLinkRow{"MaildirsNew", {"--maildir", "STORE"}, {"inbox"}, "inbox/new", 2,
                      "cannot write inbox: is a link, not a folder; not followed\n"},
        FolderLinkRow{"MaildirsTmp", {"--maildir", "STORE"}, {"inbox"}, "inbox/tmp", 2,
                      "cannot write inbox: is a link, not a folder; not followed\n"},
        FolderLinkRow{"DeletedMaildir", {"--maildir", "--deleted", "STORE"}, {}, "inbox.deleted",
                      1, "message 1 (in inbox.deleted): is a link, not a folder; not followed\n"}),
    [](const testing::TestParamInfo<FolderLinkRow>& info) { return std::string(info.param.name); });

// The folder the run writes is held from its start: swapped for a link to
// another folder (renameat2's RENAME_EXCHANGE, as anyone who may write its
// parent can) while the run is stopped at its 500th file, it still gets
// every file, and the other folder none.
TEST_F(OwnFolders, SwappedForALinkStillGetsTheFiles) {
  const int count = 3000;
  std::string store = root + "/big.store";
  writeFile(store, storeWithDeleted(count));
  std::string out = root + "/run/out";
  std::string swap = root + "/run/swap";
  fs::create_directories(out);
  writeFile(root + "/other/2990.txt", "theirs\n");
  ASSERT_EQ(symlink((root + "/other").c_str(), swap.c_str()), 0) << strerror(errno);
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0) << strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0) << strerror(errno);

  Running running;
  ASSERT_TRUE(startCommand(command({"-f", "-d", "out", store}), running)) << strerror(errno);
  // The run is stopped at its 500th file, the folders swapped, and the run
  // let go on.
  bool seen = false;
  alignas(inotify_event) char events[8192];
  for (int waited = 0; !seen && waited < 20000; waited += 10) {
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0)
      continue;
    ssize_t got = read(watch, events, sizeof events);
    for (char* at = events; got > 0 && at < events + got;) {
      inotify_event* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0 && strcmp(event->name, "500.txt") == 0)
        seen = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  kill(running.pid, SIGSTOP);
  bool ended = access((out + "/2998.txt").c_str(), F_OK) == 0;
  int swapped = renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  int swapError = errno;
  kill(running.pid, SIGCONT);
  Outcome outcome = finishCommand(running, 60000);

  ASSERT_TRUE(seen) << "the run made no 500.txt";
  if (swapped != 0)
    GTEST_SKIP() << "no RENAME_EXCHANGE here: " << strerror(swapError);
  if (ended)
    GTEST_SKIP() << "the run was over before the swap";
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  std::map<std::string, std::string> other = snapshot(root + "/other");
  other.erase("inbox.store");
  EXPECT_EQ(other, (std::map<std::string, std::string>{{"2990.txt", "file x1: theirs\n"}}));
  // The folder the run began in, now named swap, holds every live message.
  std::map<std::string, std::string> written = snapshot(swap);
  EXPECT_EQ(written.size(), static_cast<size_t>(count / 2));
  EXPECT_EQ(written["2990.txt"], "file x1: message 2990\r\n");
}

// The lock is the folder's own: a file of the name an older lock had is
// someone's, and the run neither waits on it, nor is refused by it, nor
// removes it, whatever it is: the store being read itself, another
// user's file that only they may read, a FIFO, a link.
struct PlantedLockRow {
  const char* name;
  void (*make)(const std::string& path, const std::string& root);
};
void PrintTo(const PlantedLockRow& row, std::ostream* out) { *out << row.name; }

class PlantedLock : public OwnFolders, public testing::WithParamInterface<PlantedLockRow> {};

TEST_P(PlantedLock, IsLeftAloneAndBlocksNothing) {
  const PlantedLockRow& row = GetParam();
  fs::create_directories(root + "/run/mail");
  std::string planted = root + "/run/mail/.msgextract.lock";
  row.make(planted, root);
  std::string store = root + "/inbox.store";
  // The store itself is the planted file: the run is given that name.
  struct stat status;
  bool isStore = lstat(planted.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                 readFile(planted) == readFile(root + "/inbox.store");
  if (isStore)
    store = planted;
  std::map<std::string, std::string> before = snapshot(root + "/run/mail");

  Outcome outcome = runCommand(command({"-d", "mail", store}), 20000);

  ASSERT_FALSE(outcome.timedOut) << "the run waited";
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  std::map<std::string, std::string> after = snapshot(root + "/run/mail");
  EXPECT_EQ(after[".msgextract.lock"], before[".msgextract.lock"]) << "the planted file changed";
  EXPECT_EQ(after["0.txt"], "file x1: message 0\r\n");
  EXPECT_EQ(after["2.txt"], "file x1: message 2\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Things, PlantedLock,
    testing::Values(
        PlantedLockRow{"TheStore",
                       [](const std::string& path, const std::string& root) {
                         fs::copy_file(root + "/inbox.store", path);
                       }},
        PlantedLockRow{"AnotherUsersFile",
                       [](const std::string& path, const std::string&) {
                         writeFile(path, "theirs\n");
                         chmod(path.c_str(), 0600);
                         if (geteuid() == 0) {
                           EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0) << strerror(errno);
                         }
                       }},
        PlantedLockRow{"Fifo",
                       [](const std::string& path, const std::string&) {
                         EXPECT_EQ(mkfifo(path.c_str(), 0666), 0) << strerror(errno);
                       }},
        PlantedLockRow{"Link",
                       [](const std::string& path, const std::string& root) {
                         EXPECT_EQ(symlink((root + "/victim/precious.txt").c_str(), path.c_str()),
                                   0)
                             << strerror(errno);
                       }}),
    [](const testing::TestParamInfo<PlantedLockRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract
