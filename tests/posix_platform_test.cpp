// The POSIX platform's own answers, apart from any store.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace msgextract {
namespace {

// The room for a file's text is an allocation like the run's own: when it
// fails, the message is named "out of memory", as when its body's does.
// Other errors keep the system's words.
TEST(PosixPlatform, NamesAFailedAllocationAsTheRunDoes) {
  Platform platform = systemPlatform();
  EXPECT_EQ(std::string(platform.describeError(platform.context, ENOMEM)), "out of memory");
  EXPECT_EQ(std::string(platform.describeError(platform.context, EFBIG)), strerror(EFBIG));
  releasePlatform(platform);
  EXPECT_EQ(platform.context, nullptr);
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PosixFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/msgextract-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    folder = pattern;
    std::ofstream(folder + "/theirs") << "theirs\n";
    std::ofstream(folder + "/ours") << "ours\n";
    platform = systemPlatform();
    ASSERT_EQ(platform.openFolder(platform.context, folder.c_str(), false, &held), 0);
  }
  void TearDown() override {
    if (held != -1)
      platform.closeFolder(platform.context, held);
    releasePlatform(platform);
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  Platform platform;
  intptr_t held = -1;  // the folder, open
};

// A name that is taken, by a file or by a link that leads nowhere, is
// never opened: a file is only ever made new.
TEST_F(PosixFiles, AreMadeNewOnly) {
  ASSERT_EQ(symlink("nowhere", (folder + "/link").c_str()), 0);
  intptr_t file = -1;
  EXPECT_EQ(platform.createFile(platform.context, held, "theirs", &file), EEXIST);
  EXPECT_EQ(platform.createFile(platform.context, held, "link", &file), EEXIST);
  EXPECT_EQ(contents(folder + "/theirs"), "theirs\n");
  struct stat status;
  EXPECT_NE(stat((folder + "/nowhere").c_str(), &status), 0) << "made through the link";
}

// Without leave to replace, a file takes a name only where it is free, so
// that a file that came there meanwhile stays.
TEST_F(PosixFiles, TakeANameThatIsTakenOnlyWhenAllowed) {
  EXPECT_EQ(platform.renameFile(platform.context, held, "ours", held, "theirs", false),
            EEXIST);
  EXPECT_EQ(contents(folder + "/theirs"), "theirs\n");
  EXPECT_EQ(contents(folder + "/ours"), "ours\n");
  EXPECT_EQ(platform.renameFile(platform.context, held, "ours", held, "free", false), 0);
  EXPECT_EQ(contents(folder + "/free"), "ours\n");
  struct stat status;
  EXPECT_NE(lstat((folder + "/ours").c_str(), &status), 0);
  EXPECT_EQ(platform.renameFile(platform.context, held, "free", held, "theirs", true), 0);
  EXPECT_EQ(contents(folder + "/theirs"), "ours\n");
}

// A second lock on a folder is refused while the first is held. The lock
// is the folder's own: no file is made for it, and a file or a FIFO of the
// old lock's name is someone's, neither in the way nor removed.
TEST_F(PosixFiles, AreWrittenByOneRunAtATime) {
  std::ofstream(folder + "/" + kLockName) << "someone's\n";
  intptr_t other = -1;
  ASSERT_EQ(platform.openFolder(platform.context, folder.c_str(), false, &other), 0);
  intptr_t first = -1;
  intptr_t second = -1;
  ASSERT_EQ(platform.lockFolder(platform.context, held, &first), 0);
  EXPECT_EQ(platform.lockFolder(platform.context, other, &second), kFolderBusy);
  platform.unlockFolder(platform.context, held, first);
  ASSERT_EQ(platform.lockFolder(platform.context, other, &second), 0);
  platform.unlockFolder(platform.context, other, second);
  platform.closeFolder(platform.context, other);
  EXPECT_EQ(contents(folder + "/" + kLockName), "someone's\n");
}

// The run's own folders below the one it writes are entered, never
// followed: a link there, even to a folder, is refused with a code of its
// own, and a file there is no folder.
TEST_F(PosixFiles, OfTheRunsOwnAreNeverLinks) {
  ASSERT_EQ(mkdir((folder + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink("elsewhere", (folder + "/linked").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (folder + "/dangling").c_str()), 0);
  struct Row {
    const char* name;
    bool make;
    SystemError error;
  };
  const Row rows[] = {{"linked", true, kFolderIsLink},  {"linked", false, kFolderIsLink},
                      {"dangling", true, kFolderIsLink}, {"theirs", true, ENOTDIR},
                      {"missing", false, ENOENT},        {"made", true, 0}};
  for (const Row& row : rows) {
    intptr_t entered = -1;
    EXPECT_EQ(platform.enterFolder(platform.context, held, row.name, row.make, &entered),
              row.error)
        << row.name;
    if (entered != -1)
      platform.closeFolder(platform.context, entered);
  }
  struct stat status;
  EXPECT_NE(lstat((folder + "/nowhere").c_str(), &status), 0) << "made through the link";
  EXPECT_EQ(lstat((folder + "/made").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// A folder held is written where it is, whatever takes its name later:
// renamed away and swapped for a link, it still gets the files.
TEST_F(PosixFiles, GoIntoTheFolderHeldNotItsName) {
  ASSERT_EQ(rename(folder.c_str(), (folder + "-moved").c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  intptr_t file = -1;
  ASSERT_EQ(platform.createFile(platform.context, held, "new", &file), 0);
  EXPECT_EQ(platform.closeFile(platform.context, file, false), 0);
  struct stat status;
  EXPECT_EQ(lstat((folder + "-moved/new").c_str(), &status), 0);
  EXPECT_NE(lstat((folder + "/new").c_str(), &status), 0);
  std::filesystem::remove_all(folder + "-moved");
}

// A file's time is set through the file: another file put at its name
// meanwhile keeps its own.
TEST_F(PosixFiles, TakeTheirTimeWhileOpen) {
  intptr_t file = -1;
  ASSERT_EQ(platform.createFile(platform.context, held, "dated", &file), 0);
  ASSERT_EQ(rename((folder + "/dated").c_str(), (folder + "/moved").c_str()), 0);
  ASSERT_EQ(link((folder + "/theirs").c_str(), (folder + "/dated").c_str()), 0);
  EXPECT_EQ(platform.setFileTime(platform.context, file, 857206800), 0);
  EXPECT_EQ(platform.closeFile(platform.context, file, false), 0);
  struct stat status;
  ASSERT_EQ(stat((folder + "/moved").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 857206800);
  ASSERT_EQ(stat((folder + "/theirs").c_str(), &status), 0);
  EXPECT_NE(status.st_mtime, 857206800);
}

}  // namespace
}  // namespace msgextract
