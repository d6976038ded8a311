#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/progress.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"
#include "tests/fixtures.h"

namespace msgextract {
namespace {

struct StepCase {
  int32_t k;
  int32_t slotCount;
  std::string bytes;
};

class Steps : public testing::TestWithParam<StepCase> {};

TEST_P(Steps, AreThePercentOfSlotsHandledBefore) {
  const StepCase& c = GetParam();
  char step[kLongestStep];
  size_t length = formatStep(step, c.k, c.slotCount);
  EXPECT_EQ(std::string(step, length), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Steps,
    testing::Values(StepCase{0, 1, "0%\r"}, StepCase{1, 4, "25%\r"},
                    StepCase{3, 4, "75%\r"}, StepCase{199, 200, "99%\r"},
                    StepCase{6, 7, "85%\r"},
                    // k × 100 would overflow 32 bits here.
                    StepCase{2147483646, 2147483647, "99%\r"},
                    StepCase{21474836, 2147483647, "0%\r"},
                    StepCase{21474837, 2147483647, "1%\r"},
                    StepCase{21474837 * 2, 2147483647, "2%\r"}));

struct SequenceCase {
  int32_t slotCount;
  std::string bytes;
};

class Sequences : public testing::TestWithParam<SequenceCase> {};

std::string writeAll(MemoryPlatform& memory, int32_t slotCount) {
  Platform platform = memoryPlatform(memory);
  Progress progress;
  startProgress(progress, platform);
  for (int32_t k = 0; k < slotCount; ++k)
    writeStep(progress, k, slotCount);
  finishProgress(progress, true);
  return memory.output;
}

TEST_P(Sequences, ATerminalGetsEachStepInOneWrite) {
  const SequenceCase& c = GetParam();
  MemoryPlatform memory;
  memory.charDevice = true;
  EXPECT_EQ(writeAll(memory, c.slotCount), c.bytes);
  ASSERT_EQ(memory.outputWrites.size(), static_cast<size_t>(c.slotCount));
  for (size_t w = 0; w < memory.outputWrites.size(); ++w)
    EXPECT_TRUE(memory.outputWrites[w] == 3 || memory.outputWrites[w] == 4);
}

// A file or pipe gets blocks of whole steps, each written only when the next
// step would not fit in 512 bytes, and the rest at the end.
TEST_P(Sequences, AFileGetsBlocksOfWholeSteps) {
  const SequenceCase& c = GetParam();
  MemoryPlatform memory;
  EXPECT_EQ(writeAll(memory, c.slotCount), c.bytes);
  size_t at = 0;
  for (size_t w = 0; w < memory.outputWrites.size(); ++w) {
    size_t size = memory.outputWrites[w];
    EXPECT_LE(size, 512u);
    EXPECT_EQ(c.bytes[at + size - 1], '\r') << "write " << w << " splits a step";
    at += size;
    if (w + 1 < memory.outputWrites.size()) {
      size_t next = c.bytes.find('\r', at) + 1 - at;
      EXPECT_GT(size + next, 512u) << "write " << w << " came too early";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Sequences,
    testing::Values(SequenceCase{0, ""},
                    SequenceCase{1, "0%\r"},
                    SequenceCase{4, "0%\r25%\r50%\r75%\r"},
                    SequenceCase{7, "0%\r14%\r28%\r42%\r57%\r71%\r85%\r"},
                    SequenceCase{200, stepsFor(200)},
                    SequenceCase{1000, stepsFor(1000)}));

// Only a terminal has its progress line ended, so that what comes next
// starts on a line of its own: with 100% at the end of the run, without
// when the run stopped short. A device that is no terminal (/dev/null), a
// file or a pipe get the steps alone, as ever; so does a run of no step.
struct LineEndRow {
  const char* name;
  bool charDevice;
  bool terminal;
  int32_t steps;     // of 4 slots
  std::string bytes;
};
void PrintTo(const LineEndRow& row, std::ostream* out) { *out << row.name; }

class LineEnd : public testing::TestWithParam<LineEndRow> {};

TEST_P(LineEnd, ComesOnlyOnATerminal) {
  const LineEndRow& row = GetParam();
  MemoryPlatform memory;
  memory.charDevice = row.charDevice;
  memory.outputTerminal = row.terminal;
  Platform platform = memoryPlatform(memory);
  Progress progress;
  startProgress(progress, platform);
  for (int32_t k = 0; k < row.steps; ++k)
    writeStep(progress, k, 4);
  finishProgress(progress, row.steps == 4);
  EXPECT_EQ(memory.output, row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LineEnd,
    testing::Values(
        LineEndRow{"terminal", true, true, 4, "0%\r25%\r50%\r75%\r100%\n"},
        LineEndRow{"terminalStoppedShort", true, true, 2, "0%\r25%\r\n"},
        LineEndRow{"terminalWithoutSteps", true, true, 0, ""},
        LineEndRow{"characterDevice", true, false, 4, "0%\r25%\r50%\r75%\r"},
        LineEndRow{"fileOrPipe", false, false, 4, "0%\r25%\r50%\r75%\r"}),
    [](const testing::TestParamInfo<LineEndRow>& info) { return info.param.name; });

// What a run of 200 messages writes to standard output, written out here
// pair by pair.
TEST(Progress, TwoHundredSlotsShowEveryValueTwice) {
  std::string expected;
  for (int p = 0; p < 100; ++p)
    expected += std::to_string(p) + "%\r" + std::to_string(p) + "%\r";
  std::vector<std::vector<std::string>> bodies;
  for (int k = 0; k < 200; ++k)
    bodies.push_back({"message " + std::to_string(k) + "\n"});
  for (bool terminal : {false, true}) {
    MemoryPlatform memory;
    memory.store = makeStore(bodies);
    memory.charDevice = terminal;
    EXPECT_EQ(runOn(memory), 0);
    EXPECT_EQ(memory.output, expected) << (terminal ? "terminal" : "file");
    EXPECT_EQ(memory.files.size(), 200u);
  }
}

}  // namespace
}  // namespace msgextract
