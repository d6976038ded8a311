// The page's entry point: the worker puts the chosen File in place, then
// calls extractStore with its name and the result chosen, as the command is
// called with the store's path and an option, and gets the command's exit
// status back. The counts of what became of each slot are filled as the run
// goes, so that the worker reads them at each progress report as well as at
// the end.
#include <emscripten/emscripten.h>

#include <cstdlib>

#include "extraction/run.h"
#include "platform/platform.h"

using msgextract::RunCounts;

// The worker holds one block of counts per run.
extern "C" EMSCRIPTEN_KEEPALIVE RunCounts* newCounts() {
  return static_cast<RunCounts*>(calloc(1, sizeof(RunCounts)));
}

extern "C" EMSCRIPTEN_KEEPALIVE void releaseCounts(RunCounts* counts) { free(counts); }

// One count by its place in the worker's list (web/worker.js, kCountNames),
// so that the script never depends on how the struct is laid out.
extern "C" EMSCRIPTEN_KEEPALIVE int countOf(const RunCounts* counts, int field) {
  switch (field) {
    case 0: return counts->opened;
    case 1: return counts->indexEnded;
    case 2: return counts->slots;
    case 3: return counts->written;
    case 4: return counts->incomplete;
    case 5: return counts->repeats;
    case 6: return counts->empty;
    case 7: return counts->deleted;
    case 8: return counts->damaged;
    case 9: return counts->notWritten;
    default: return 0;
  }
}

// The result the page chose, by its place in the page's list (web/page.js,
// kResults): numbered .txt files, numbered .eml files, or one mbox.
extern "C" EMSCRIPTEN_KEEPALIVE int extractStore(const char* name, int result,
                                                 RunCounts* counts) {
  msgextract::RunOptions options;
  options.format = result == 2   ? msgextract::kMbox
                   : result == 1 ? msgextract::kEmlFiles
                                 : msgextract::kTextFiles;
  msgextract::Platform platform = msgextract::systemPlatform();
  int status = msgextract::runExtraction(platform, name, options, *counts);
  msgextract::releasePlatform(platform);
  return status;
}
