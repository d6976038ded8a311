// The extraction run: open the store, scan its index, extract every slot in
// order with a progress step after each, close the store.
#ifndef MSGEXTRACT_EXTRACTION_RUN_H
#define MSGEXTRACT_EXTRACTION_RUN_H

#include "output/output.h"
#include "platform/platform.h"

namespace msgextract {

// What the command line chooses for a run.
struct RunOptions {
  OutputFormat format = kTextFiles;
  const char* folder = "";  // the output folder; "" for the current one
};

// The exit status: 0 after an ordinary run, even when the store was damaged;
// 1 when the store cannot be opened or a message could not be written out;
// -1 when closing the store fails, whatever happened before. A failure to
// write the mbox ends the run there, with status 1.
int runExtraction(const Platform& platform, const char* path,
                  const RunOptions& options = RunOptions());

}  // namespace msgextract

#endif
