// Stopped and run again, through the real binary: a run is stopped by a
// real signal at a chosen point (the platform's test stop makes the process
// stop itself there, and the test sends the signal), says so in one line
// with the shell's status, leaves nothing half-written under any name, and
// the same command run again leaves the folder as one whole run would:
// the same names, the same bytes, every message once.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "testkit/store_writer.h"
#include "tests/files.h"

namespace msgextract {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // path under the folder -> bytes

// Every file under root, by its path below it; folders as "<folder>".
Tree treeOf(const std::string& root) {
  Tree tree;
  if (!fs::exists(root))
    return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(entry.path(), root).string();
    tree[path] = entry.is_directory() ? "<folder>" : readFile(entry.path().string());
  }
  return tree;
}

// A store of five messages: a small one, one of 3 MiB (many writes of the
// room), two small ones, and one marked deleted.
std::string storeBytes() {
  StoreWriter w = newStore();
  std::string large = "Date: Tue, 1 Jan 2002 10:00:00 +0000\n\n";
  while (large.size() < 3 * 1024 * 1024)
    large += "a line of the large message, long enough to fill the room\n";
  std::vector<uint32_t> entries = {
      addRecord(w, addBody(w, {"Date: Mon, 1 Jan 2001 10:00:00 +0000\n\nzero\n"})),
      addRecord(w, addBody(w, {large})),
      addRecord(w, addBody(w, {"Date: Wed, 1 Jan 2003 10:00:00 +0000\n\ntwo\n"})),
      addRecord(w, addBody(w, {"Date: Thu, 1 Jan 2004 10:00:00 +0000\n\nthree\n"})),
      addRecord(w, addBody(w, {"Date: Sat, 1 Jan 2005 10:00:00 +0000\n\ngone\n"}, {}, 508)),
  };
  addIndex(w, {entries});
  return std::string(w.bytes.begin(), w.bytes.end());
}

struct Finished {
  int status = -1;    // the exit status, or 128 + the signal that ended it
  std::string errors;
};

// Runs the command in `directory`; with `stop` (EVENT:N), stops it there
// and sends SIGINT, then lets it go on to its end.
Finished run(const std::string& directory, const std::vector<std::string>& arguments,
             const std::string& stop) {
  std::string errorsPath = directory + "/../errors";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    if (!stop.empty())
      setenv("MSGEXTRACT_TEST_STOP", stop.c_str(), 1);
    else
      unsetenv("MSGEXTRACT_TEST_STOP");
    if (!freopen("/dev/null", "w", stdout) || !freopen(errorsPath.c_str(), "w", stderr))
      _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MSGEXTRACT_BINARY));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MSGEXTRACT_BINARY, argv.data());
    _exit(127);
  }
  Finished finished;
  int status = 0;
  if (waitpid(child, &status, WUNTRACED) != child)
    return finished;
  if (WIFSTOPPED(status)) {
    kill(child, SIGINT);
    kill(child, SIGCONT);
    if (waitpid(child, &status, 0) != child)
      return finished;
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.errors = readFile(errorsPath);
  return finished;
}

enum Way { kTxt, kEml, kMbox, kMaildir };
const char* const kWayNames[] = {"Txt", "Eml", "Mbox", "Maildir"};
const char* const kWayOptions[] = {nullptr, "--eml", "--mbox", "--maildir"};

struct StopPoint {
  const char* name;
  const char* stop;  // the platform's test stop
  bool oneFile;      // only for the ways that write one file (the mbox)
  bool maildir;      // only for the Maildir
};
const StopPoint kStops[] = {
    {"AfterTheFirstMessage", "create:2", false, false},
    {"InTheLargeMessage", "write:3", false, false},
    {"AtTheMboxsRename", "rename:1", true, false},
    {"AtTheMaildirsRename", "rename:2", false, true},
};

class StopAndRerun : public testing::TestWithParam<std::tuple<int, int, bool, bool>> {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/msgextract-stop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root;
};

TEST_P(StopAndRerun, LeavesWhatOneWholeRunLeaves) {
  const StopPoint& point = kStops[std::get<0>(GetParam())];
  Way way = static_cast<Way>(std::get<1>(GetParam()));
  bool folder = std::get<2>(GetParam());
  bool deleted = std::get<3>(GetParam());
  if (point.oneFile != (way == kMbox) && point.oneFile)
    GTEST_SKIP() << "only an mbox is renamed at its end";
  if (point.maildir && way != kMaildir)
    GTEST_SKIP() << "only a Maildir renames each message";

  writeFile(root + "/in.store", storeBytes());
  std::vector<std::string> arguments;
  if (kWayOptions[way])
    arguments.push_back(kWayOptions[way]);
  if (deleted)
    arguments.push_back("--deleted");
  if (folder)
    arguments.insert(arguments.end(), {"-d", "out"});
  arguments.push_back(root + "/in.store");

  // One whole run, the measure.
  fs::create_directories(root + "/whole");
  Finished whole = run(root + "/whole", arguments, "");
  ASSERT_EQ(whole.status, 0) << whole.errors;

  fs::create_directories(root + "/stopped");
  Finished stopped = run(root + "/stopped", arguments, point.stop);
  Tree afterStop = treeOf(root + "/stopped");
  if (stopped.status != 0) {
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.errors;
    EXPECT_NE(stopped.errors.find(": interrupted: "), std::string::npos) << stopped.errors;
    EXPECT_NE(stopped.errors.find("run the same command again"), std::string::npos)
        << stopped.errors;
    // Nothing half-written under any name: every file there is one that
    // the whole run also wrote, with the same bytes, and no temporary file.
    Tree wholeTree = treeOf(root + "/whole");
    for (const auto& [path, bytes] : afterStop) {
      ASSERT_TRUE(wholeTree.count(path)) << "left after the stop: " << path;
      EXPECT_EQ(bytes, wholeTree[path]) << "cut short: " << path;
    }
    // The same command again, with -f where the line asks for it.
    std::vector<std::string> again = arguments;
    if (stopped.errors.find("again with -f") != std::string::npos)
      again.insert(again.begin(), "-f");
    Finished rerun = run(root + "/stopped", again, "");
    EXPECT_EQ(rerun.status, 0) << rerun.errors;
  }
  EXPECT_EQ(treeOf(root + "/stopped"), treeOf(root + "/whole"));
}

INSTANTIATE_TEST_SUITE_P(
    Points, StopAndRerun,
    testing::Combine(testing::Range(0, static_cast<int>(sizeof kStops / sizeof kStops[0])),
                     testing::Range(0, 4), testing::Bool(), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, int, bool, bool>>& info) {
      return std::string(kStops[std::get<0>(info.param)].name) +
             kWayNames[std::get<1>(info.param)] +
             (std::get<2>(info.param) ? "InAFolder" : "HereAndNow") +
             (std::get<3>(info.param) ? "WithDeleted" : "");
    });

}  // namespace
}  // namespace msgextract
