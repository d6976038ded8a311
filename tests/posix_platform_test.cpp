// The POSIX platform's own answers, apart from any store.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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

}  // namespace
}  // namespace msgextract
