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
  bool terminal;   // a person watches: the line is ended at the end
  bool shown;      // a step has been written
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

// Writes out what the block still holds. On a terminal that has shown a
// step it then ends the line, so that what follows starts on a line of its
// own: with "100%" when every slot was handled (`complete`), else after the
// last step as it stands. A file, a pipe or another device gets no more
// than the steps.
void finishProgress(Progress& progress, bool complete);

}  // namespace msgextract

#endif
