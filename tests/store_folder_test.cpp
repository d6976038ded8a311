// The folder of its own each store gets when several go into one directory.
#include <gtest/gtest.h>

#include <string>

#include "extraction/store_folder.h"

namespace msgextract {
namespace {

struct StoreFolderRow {
  const char* directory;
  const char* store;
  const char* folder;
};

class StoreFolder : public testing::TestWithParam<StoreFolderRow> {};

TEST_P(StoreFolder, IsTheStoresNameLessItsExtension) {
  const StoreFolderRow& row = GetParam();
  char folder[64];
  ASSERT_TRUE(storeFolder(row.directory, row.store, folder, sizeof folder));
  EXPECT_EQ(std::string(folder), row.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreFolder,
    testing::Values(StoreFolderRow{"mail", "inbox.store", "mail/inbox"},
                    StoreFolderRow{"mail", "../old/inbox.store", "mail/inbox"},
                    StoreFolderRow{"mail/", "inbox.store", "mail/inbox"},
                    StoreFolderRow{"/", "inbox.store", "/inbox"},
                    StoreFolderRow{"mail", "C:\\old\\inbox.store", "mail/inbox"},
                    // Only the last extension goes.
                    StoreFolderRow{"mail", "2024.inbox.store", "mail/2024.inbox"},
                    StoreFolderRow{"mail", "inbox", "mail/inbox"},
                    StoreFolderRow{"mail", "/dev/stdin", "mail/stdin"},
                    // Nothing, "." or ".." left would be DIR itself or above it.
                    StoreFolderRow{"mail", ".store", "mail/.store"},
                    StoreFolderRow{"mail", "..store", "mail/..store"},
                    StoreFolderRow{"mail", "...store", "mail/...store"},
                    StoreFolderRow{"mail", "a.", "mail/a"}));

TEST(StoreFolder, ThatDoesNotFitIsRefused) {
  char folder[12];
  EXPECT_TRUE(storeFolder("mail", "inbox.store", folder, sizeof folder));  // "mail/inbox"
  EXPECT_FALSE(storeFolder("mail", "inboxes.store", folder, sizeof folder));
}

}  // namespace
}  // namespace msgextract
