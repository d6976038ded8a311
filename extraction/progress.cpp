/*
 * Turns slot numbers into percent steps, each ending in a carriage return so that a terminal shows
 * the next one over it. startProgress must come first, as it sets the state the others use;
 * writeStep then sends a step at once or gathers it in the block, and finishProgress sends what is
 * left.
 */
#include "extraction/progress.h"

#include <cstdio>
#include <cstring>

namespace msgextract {

void startProgress(Progress& progress, const Platform& platform) {
  progress.platform = &platform;
  progress.unbuffered = platform.outputIsCharDevice(platform.context);
  progress.terminal = platform.isTerminal(platform.context, 1);
  progress.shown = false;
  progress.used = 0;
  // No percentage is negative, so the first writeStep finds a change and forms its step.
  progress.percent = -1;
  progress.stepLength = 0;
}

// Rounds down: slot 2 of 3 gives 66. slotCount must not be 0.
static long percentDone(int32_t k, int32_t slotCount) {
  // In 64 bits, so that k × 100 cannot overflow.
  return static_cast<long>(static_cast<int64_t>(k) * 100 / slotCount);
}

// step has room for 4 bytes, as in "99%\r", so percent must stay below 100 and k below slotCount.
// The terminating zero is not copied.
static size_t formatPercent(char* step, long percent) {
  char text[kLongestStep + 1];
  int length = snprintf(text, sizeof text, "%ld%%\r", percent);
  memcpy(step, text, static_cast<size_t>(length));
  return static_cast<size_t>(length);
}

size_t formatStep(char* step, int32_t k, int32_t slotCount) {
  return formatPercent(step, percentDone(k, slotCount));
}

static void writeBlock(Progress& progress) {
  const Platform& platform = *progress.platform;
  if (progress.used > 0)
    platform.writeOutput(platform.context, progress.block, progress.used);
  progress.used = 0;
}

void writeStep(Progress& progress, int32_t k, int32_t slotCount) {
  long percent = percentDone(k, slotCount);
  if (percent != progress.percent) {
    progress.percent = percent;
    progress.stepLength = formatPercent(progress.step, percent);
  }
  const char* step = progress.step;
  size_t length = progress.stepLength;
  progress.shown = true;
  if (progress.unbuffered) {
    const Platform& platform = *progress.platform;
    platform.writeOutput(platform.context, step, length);
    return;
  }
  // The block holds only whole steps.
  if (progress.used + length > kProgressBlockSize)
    writeBlock(progress);
  // With 4-byte steps, 128 fill the block; the 129th lands at its start, after the write.
  memcpy(progress.block + progress.used, step, length);
  progress.used += length;
}

void finishProgress(Progress& progress, bool complete) {
  if (!progress.unbuffered)
    writeBlock(progress);
  if (progress.terminal && progress.shown) {
    const Platform& platform = *progress.platform;
    static const char kDone[] = "100%\n";
    if (complete)
      platform.writeOutput(platform.context, kDone, sizeof kDone - 1);
    else
      platform.writeOutput(platform.context, "\n", 1);
  }
}

}  // namespace msgextract
