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
  }
  void TearDown() override {
    releasePlatform(platform);
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  Platform platform;
};

// A name that is taken, by a file or by a link that leads nowhere, is
// never opened: a file is only ever made new.
TEST_F(PosixFiles, AreMadeNewOnly) {
  ASSERT_EQ(symlink("nowhere", (folder + "/link").c_str()), 0);
  intptr_t file = -1;
  EXPECT_EQ(platform.createFile(platform.context, folder.c_str(), "theirs", &file), EEXIST);
  EXPECT_EQ(platform.createFile(platform.context, folder.c_str(), "link", &file), EEXIST);
  EXPECT_EQ(contents(folder + "/theirs"), "theirs\n");
  struct stat status;
  EXPECT_NE(stat((folder + "/nowhere").c_str(), &status), 0) << "made through the link";
}

// Without leave to replace, a file takes a name only where it is free, so
// that a file that came there meanwhile stays.
TEST_F(PosixFiles, TakeANameThatIsTakenOnlyWhenAllowed) {
  EXPECT_EQ(platform.renameFile(platform.context, folder.c_str(), "ours", "theirs", false),
            EEXIST);
  EXPECT_EQ(contents(folder + "/theirs"), "theirs\n");
  EXPECT_EQ(contents(folder + "/ours"), "ours\n");
  EXPECT_EQ(platform.renameFile(platform.context, folder.c_str(), "ours", "free", false), 0);
  EXPECT_EQ(contents(folder + "/free"), "ours\n");
  struct stat status;
  EXPECT_NE(lstat((folder + "/ours").c_str(), &status), 0);
  EXPECT_EQ(platform.renameFile(platform.context, folder.c_str(), "free", "theirs", true), 0);
  EXPECT_EQ(contents(folder + "/theirs"), "ours\n");
}

// A second lock on a folder is refused while the first is held, and the
// lock's file goes with the last run that held it.
TEST_F(PosixFiles, AreWrittenByOneRunAtATime) {
  intptr_t first = -1;
  intptr_t second = -1;
  ASSERT_EQ(platform.lockFolder(platform.context, folder.c_str(), &first), 0);
  EXPECT_EQ(platform.lockFolder(platform.context, folder.c_str(), &second), kFolderBusy);
  platform.unlockFolder(platform.context, folder.c_str(), first);
  ASSERT_EQ(platform.lockFolder(platform.context, folder.c_str(), &second), 0);
  platform.unlockFolder(platform.context, folder.c_str(), second);
  struct stat status;
  EXPECT_NE(lstat((folder + "/" + kLockName).c_str(), &status), 0);
}

}  // namespace
}  // namespace msgextract
