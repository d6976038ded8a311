// The run's answers when something goes wrong outside the store's bytes:
// the store cannot be opened, memory or an output file fails, the store
// does not close.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// Three one-block messages, "one\n", "two\n", "three\n".
std::vector<unsigned char> threeMessages() {
  return makeStore({{"one\n"}, {"two\n"}, {"three\n"}});
}

TEST(Run, AStoreThatCannotBeOpenedIsReportedAndNothingElseHappens) {
  MemoryPlatform memory;
  memory.openError = ENOENT;
  EXPECT_EQ(runOn(memory), 1);
  EXPECT_EQ(memory.errors,
            std::string("msgextract: cannot open store: ") + strerror(ENOENT) + "\n");
  EXPECT_EQ(memory.output, "");
  EXPECT_TRUE(memory.files.empty());
}

struct FailureCase {
  const char* name;
  long failAllocation;                       // -1: none
  std::map<std::string, int> failingFiles;
  int closeResult;
  std::vector<std::string> files;            // the files that come out
  std::string errors;
  int status;
  std::string output;
};

class RunFailures : public testing::TestWithParam<FailureCase> {};

// A message that cannot be written out is named on standard error and the
// run goes on with the next slot and every progress step; the exit status
// then says the run failed. A failed close of the store wins over all.
TEST_P(RunFailures, AreReportedAndTheRunGoesOn) {
  const FailureCase& c = GetParam();
  MemoryPlatform memory;
  memory.store = threeMessages();
  memory.failAllocation = c.failAllocation;
  memory.failingFiles = c.failingFiles;
  memory.closeResult = c.closeResult;
  EXPECT_EQ(runOn(memory), c.status);
  EXPECT_EQ(memory.errors, c.errors);
  EXPECT_EQ(memory.output, c.output);
  std::vector<std::string> names;
  for (const auto& file : memory.files)
    names.push_back(file.first);
  EXPECT_EQ(names, c.files);
  EXPECT_EQ(memory.blocksHeld, 0);
  EXPECT_FALSE(memory.storeOpen);
}

const std::string kAllSteps = "0%\r33%\r66%\r";
const std::string kEisdir = strerror(EISDIR);
const std::string kEfbig = strerror(EFBIG);

INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailures,
    testing::Values(
        FailureCase{"ordinaryRun", -1, {}, 0, {"0.txt", "1.txt", "2.txt"}, "", 0, kAllSteps},
        FailureCase{"fileInTheWay", -1, {{"1.txt", EISDIR}}, 0, {"0.txt", "2.txt"},
                    "msgextract: 1.txt: " + kEisdir + "\n", 1, kAllSteps},
        FailureCase{"diskFull", -1, {{"1.txt", EFBIG}, {"2.txt", EFBIG}}, 0, {"0.txt"},
                    "msgextract: 1.txt: " + kEfbig + "\nmsgextract: 2.txt: " + kEfbig + "\n",
                    1, kAllSteps},
        // Allocations: 0 the table, 1 the set, then one body each.
        FailureCase{"noMemoryForTheTable", 0, {}, 0, {}, "msgextract: store: out of memory\n",
                    1, ""},
        FailureCase{"noMemoryForTheSet", 1, {}, 0, {}, "msgextract: store: out of memory\n",
                    1, ""},
        FailureCase{"noMemoryForABody", 3, {}, 0, {"0.txt", "2.txt"},
                    "msgextract: 1.txt: out of memory\n", 1, kAllSteps},
        FailureCase{"storeDoesNotClose", -1, {}, -1, {"0.txt", "1.txt", "2.txt"}, "", -1,
                    kAllSteps},
        FailureCase{"storeDoesNotCloseAfterAFailedFile", -1, {{"0.txt", EISDIR}}, -1,
                    {"1.txt", "2.txt"}, "msgextract: 0.txt: " + kEisdir + "\n", -1, kAllSteps}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
