// The extraction run: open the store, scan its index, extract every slot in
// order with a progress step after each, close the store.
#ifndef MSGEXTRACT_EXTRACTION_RUN_H
#define MSGEXTRACT_EXTRACTION_RUN_H

#include <cstdint>

#include "output/output.h"
#include "platform/platform.h"

namespace msgextract {

// What became of the store and of each slot of its index. The slot counts
// add up to `slots`; a store that could not be opened, or whose table could
// not be had, has none.
struct RunCounts {
  bool opened;        // the store could be opened
  bool indexEnded;    // its index ended at a page whose entry 0 is zero
  int32_t slots;      // distinct entries of the index
  int32_t written;    // a file holds the whole body
  int32_t incomplete; // a file holds the body with zeros where data is missing
  int32_t repeats;    // the body of an earlier slot: no second file
  int32_t empty;      // no body at all
  int32_t deleted;    // a body marked not to be extracted
  int32_t damaged;    // no file, for the damage named on standard error
  int32_t notWritten; // the file could not be written, named on standard error
};

// What the command line chooses for a run.
struct RunOptions {
  OutputFormat format = kTextFiles;
  const char* folder = "";  // the output folder; "" for the current one
};

// The exit status: 0 after an ordinary run, even when the store was damaged;
// 1 when the store cannot be opened or a message could not be written out;
// -1 when closing the store fails, whatever happened before. A failure to
// write the mbox ends the run there, with status 1. `counts` is filled
// whatever the status.
int runExtraction(const Platform& platform, const char* path, const RunOptions& options,
                  RunCounts& counts);
int runExtraction(const Platform& platform, const char* path,
                  const RunOptions& options = RunOptions());

}  // namespace msgextract

#endif
