// The folder of its own each store gets when several go into one directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/store_folder.h"
#include "testkit/memory_platform.h"

namespace msgextract {
namespace {

struct StoreFolderRow {
  const char* directory;
  const char* store;
  const char* folder;
  const char* separators = "/";
};

class StoreFolder : public testing::TestWithParam<StoreFolderRow> {};

TEST_P(StoreFolder, IsTheStoresNameLessItsExtension) {
  const StoreFolderRow& row = GetParam();
  char folder[64];
  ASSERT_TRUE(storeFolder(row.directory, row.store, row.separators, folder, sizeof folder));
  EXPECT_EQ(std::string(folder), row.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreFolder,
    testing::Values(StoreFolderRow{"mail", "inbox.store", "mail/inbox"},
                    StoreFolderRow{"mail", "../old/inbox.store", "mail/inbox"},
                    StoreFolderRow{"mail/", "inbox.store", "mail/inbox"},
                    StoreFolderRow{"/", "inbox.store", "/inbox"},
                    StoreFolderRow{"mail", "C:\\old\\inbox.store", "mail/inbox", "/\\"},
                    // Elsewhere a backslash is part of a name, and never
                    // leads out of DIR.
                    StoreFolderRow{"mail", "a\\..", "mail/a\\."},
                    StoreFolderRow{"mail", "x\\", "mail/x\\"},
                    StoreFolderRow{"mail", "x\\", "mail/store", "/\\"},
                    StoreFolderRow{"out\\", "inbox.store", "out\\/inbox"},
                    StoreFolderRow{"out\\", "inbox.store", "out\\inbox", "/\\"},
                    // Only the last extension goes.
                    StoreFolderRow{"mail", "2024.inbox.store", "mail/2024.inbox"},
                    StoreFolderRow{"mail", "inbox", "mail/inbox"},
                    StoreFolderRow{"mail", "/dev/stdin", "mail/stdin"},
                    // Nothing, "." or ".." left would be DIR itself or above it.
                    StoreFolderRow{"mail", ".store", "mail/.store"},
                    StoreFolderRow{"mail", "dir/", "mail/store"},
                    StoreFolderRow{"mail", ".", "mail/store"},
                    StoreFolderRow{"mail", "..", "mail/store"},
                    StoreFolderRow{"mail", "old/..", "mail/store"},
                    StoreFolderRow{"mail", "..store", "mail/..store"},
                    StoreFolderRow{"mail", "...store", "mail/...store"},
                    StoreFolderRow{"mail", "a.", "mail/a"}));

TEST(StoreFolder, ThatDoesNotFitIsRefused) {
  char folder[12];
  EXPECT_TRUE(storeFolder("mail", "inbox.store", "/", folder, sizeof folder));  // "mail/inbox"
  EXPECT_FALSE(storeFolder("mail", "inboxes.store", "/", folder, sizeof folder));
}

// The folders of one run's stores: no two the same, or the second store's
// messages would land over the first's.
struct RunFoldersRow {
  const char* name;
  std::vector<const char*> stores;
  std::vector<std::string> folders;
};

void PrintTo(const RunFoldersRow& row, std::ostream* out) { *out << row.name; }

class RunFolders : public testing::TestWithParam<RunFoldersRow> {};

TEST_P(RunFolders, AreOneForEachStore) {
  const RunFoldersRow& row = GetParam();
  MemoryPlatform memory;
  memory.separators = "/\\";
  Platform platform = memoryPlatform(memory);
  FolderNames names;
  ASSERT_TRUE(startFolderNames(names, platform, static_cast<int>(row.stores.size())));
  std::vector<std::string> folders;
  for (size_t i = 0; i < row.stores.size(); ++i) {
    char folder[64];
    ASSERT_TRUE(storeFolderInRun(names, "mail", row.stores[i], folder, sizeof folder))
        << row.stores[i];
    folders.push_back(folder);
  }
  releaseFolderNames(names);
  EXPECT_EQ(folders, row.folders);
  EXPECT_EQ(memory.blocksHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunFolders,
    testing::Values(
        RunFoldersRow{"namesThatDiffer", {"inbox.store", "sent.store"}, {"mail/inbox", "mail/sent"}},
        RunFoldersRow{"oneNameInThreeFolders",
                      {"a/inbox.store", "b/inbox.store", "c\\inbox.store"},
                      {"mail/inbox", "mail/inbox-2", "mail/inbox-3"}},
        RunFoldersRow{"oneNameWithOtherExtensions", {"inbox.store", "inbox.dat", "inbox"},
                      {"mail/inbox", "mail/inbox-2", "mail/inbox-3"}},
        // Windows and macOS take these for one folder.
        RunFoldersRow{"namesThatDifferInCase", {"Inbox.store", "INBOX.store", "inbox.store"},
                      {"mail/Inbox", "mail/INBOX-2", "mail/inbox-3"}},
        // A store named like a number given already takes the next free one.
        RunFoldersRow{"aStoreNamedLikeANumberedFolder",
                      {"inbox.store", "old/inbox.store", "inbox-2.store", "new/inbox.store"},
                      {"mail/inbox", "mail/inbox-2", "mail/inbox-2-2", "mail/inbox-3"}},
        RunFoldersRow{"aNumberedFolderNamedFirst",
                      {"inbox-2.store", "inbox.store", "old/inbox.store", "new/inbox.store"},
                      {"mail/inbox-2", "mail/inbox", "mail/inbox-3", "mail/inbox-4"}},
        RunFoldersRow{"theSameStoreTwice", {"inbox.store", "inbox.store"},
                      {"mail/inbox", "mail/inbox-2"}}),
    [](const testing::TestParamInfo<RunFoldersRow>& info) { return info.param.name; });

TEST(RunFolders, ThatDoNotFitAreRefusedAndTakeNoName) {
  MemoryPlatform memory;
  Platform platform = memoryPlatform(memory);
  FolderNames names;
  ASSERT_TRUE(startFolderNames(names, platform, 4));
  char folder[14];
  EXPECT_TRUE(storeFolderInRun(names, "mail", "inboxes.store", folder, sizeof folder));
  EXPECT_STREQ(folder, "mail/inboxes");
  EXPECT_TRUE(storeFolderInRun(names, "mail", "inbox.store", folder, sizeof folder));
  EXPECT_STREQ(folder, "mail/inbox");
  // "mail/inboxes-2" is one byte too long: no folder, and none taken.
  EXPECT_FALSE(storeFolderInRun(names, "mail", "inboxes.store", folder, sizeof folder));
  // In a room that holds it, the next store of that stem takes it.
  char wider[32];
  EXPECT_TRUE(storeFolderInRun(names, "mail", "inboxes.store", wider, sizeof wider));
  EXPECT_STREQ(wider, "mail/inboxes-2");
  releaseFolderNames(names);
  EXPECT_EQ(memory.blocksHeld, 0);
}

}  // namespace
}  // namespace msgextract
