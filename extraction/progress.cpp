#include "extraction/progress.h"

#include <cstring>

namespace msgextract {

void startProgress(Progress& progress, const Platform& platform) {
  progress.platform = &platform;
  progress.unbuffered = platform.outputIsCharDevice(platform.context);
  progress.used = 0;
}

size_t formatStep(char* step, int32_t k, int32_t slotCount) {
  // In 64 bits, so that k × 100 cannot overflow. The digits are formed by
  // hand: over a million skipped slots the formatted-output machinery, for
  // three or four bytes a step, took a sixth of the run.
  int64_t percent = static_cast<int64_t>(k) * 100 / slotCount;
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + percent % 10);
    percent /= 10;
  } while (percent > 0);
  size_t length = 0;
  while (count > 0)
    step[length++] = digits[--count];
  step[length++] = '%';
  step[length++] = '\r';
  return length;
}

static void writeBlock(Progress& progress) {
  const Platform& platform = *progress.platform;
  if (progress.used > 0)
    platform.writeOutput(platform.context, progress.block, progress.used);
  progress.used = 0;
}

void writeStep(Progress& progress, int32_t k, int32_t slotCount) {
  char step[kLongestStep];
  size_t length = formatStep(step, k, slotCount);
  if (progress.unbuffered) {
    const Platform& platform = *progress.platform;
    platform.writeOutput(platform.context, step, length);
    return;
  }
  // The block holds only whole steps.
  if (progress.used + length > kProgressBlockSize)
    writeBlock(progress);
  memcpy(progress.block + progress.used, step, length);
  progress.used += length;
}

void finishProgress(Progress& progress) {
  if (!progress.unbuffered)
    writeBlock(progress);
}

}  // namespace msgextract
