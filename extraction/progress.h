// Progress on standard output: after slot k of n, the step "p%\r" with p
// the whole part of k × 100 / n. A character device gets each step the
// moment it is formed, in one write; anything else (a file, a pipe) gets
// whole steps in blocks of at most 512 bytes.
#ifndef MSGEXTRACT_EXTRACTION_PROGRESS_H
#define MSGEXTRACT_EXTRACTION_PROGRESS_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace msgextract {

enum { kProgressBlockSize = 512, kLongestStep = 4 };

struct Progress {
  const Platform* platform;
  bool unbuffered;
  size_t used;
  char block[kProgressBlockSize];
  // There are only a hundred different steps, and a run of many slots
  // repeats each one: the last step formed is kept for the next slot.
  long percent;
  size_t stepLength;
  char step[kLongestStep];
};

void startProgress(Progress& progress, const Platform& platform);

// Forms the step for slot k of slotCount into step; returns its length.
size_t formatStep(char* step, int32_t k, int32_t slotCount);

void writeStep(Progress& progress, int32_t k, int32_t slotCount);

// Writes out what the block still holds.
void finishProgress(Progress& progress);

}  // namespace msgextract

#endif
