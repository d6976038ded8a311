// The page's entry point: the worker puts the chosen File in place, then
// calls extractStore with its name, the result chosen and whether the
// messages marked deleted are wanted too, as the command is called with the
// store's path and its options, and gets the command's exit status back. The counts of what became of each message are filled as the
// run goes, so that the worker reads them at each progress report as well
// as at the end; the page's closing line is the command's summary, formed
// by the same function.
#include <emscripten/emscripten.h>

#include <cstdlib>

#include "extraction/run.h"
#include "extraction/summary.h"
#include "platform/platform.h"

using msgextract::RunCounts;

// The worker holds one block of counts per run.
extern "C" EMSCRIPTEN_KEEPALIVE RunCounts* newCounts() {
  return static_cast<RunCounts*>(calloc(1, sizeof(RunCounts)));
}

extern "C" EMSCRIPTEN_KEEPALIVE void releaseCounts(RunCounts* counts) { free(counts); }

// One count by its place in the worker's list (web/worker.js, kCountNames),
// so that the script never depends on how the struct is laid out.
extern "C" EMSCRIPTEN_KEEPALIVE double countOf(const RunCounts* counts, int field) {
  switch (field) {
    case 0: return counts->entries;
    case 1: return counts->written;
    case 2: return counts->repeats;
    case 3: return counts->empty;
    case 4: return counts->deleted;
    case 5: return counts->damaged;
    case 6: return counts->notWritten;
    case 7: return counts->notReached;
    case 8: return counts->recovered;
    default: return 0;
  }
}

// The command's summary of these counts, with its line feed, into `line`
// (room bytes); returns its length. The page's result stands where the
// command names its folder.
extern "C" EMSCRIPTEN_KEEPALIVE size_t formatCounts(char* line, size_t room, const char* store,
                                                    const char* folder,
                                                    const RunCounts* counts) {
  return msgextract::formatSummary(line, room, store, folder, *counts);
}

// The result the page chose, by its place in the page's list (web/page.js,
// kResults): numbered .txt files, numbered .eml files, or one mbox. With
// `deleted` (the page's box, the command's --deleted) the messages marked
// deleted come out too, into deleted/ or STEM.deleted.mbox.
extern "C" EMSCRIPTEN_KEEPALIVE int extractStore(const char* name, int result, int deleted,
                                                 RunCounts* counts) {
  msgextract::OutputFormat format = result == 2   ? msgextract::kMbox
                                    : result == 1 ? msgextract::kEmlFiles
                                                  : msgextract::kTextFiles;
  // The page's result is the folder: no folder to make, none to check for
  // an earlier run, and the summary is the page's own line.
  msgextract::StoreRequest request = {name, "", false, false, false, format, deleted != 0};
  msgextract::Platform platform = msgextract::systemPlatform();
  int status = msgextract::runExtraction(platform, request, *counts);
  msgextract::releasePlatform(platform);
  return status;
}
