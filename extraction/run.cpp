#include "extraction/run.h"

#include <cstdio>

#include "extraction/index.h"
#include "extraction/message.h"
#include "extraction/progress.h"
#include "extraction/report.h"
#include "store/store_file.h"

namespace msgextract {

int runExtraction(const Platform& platform, const char* path, const RunOptions& options) {
  StoreFile store;
  if (SystemError error = open(store, platform, path)) {
    // Going on would report 0 for a store that was never read.
    char subject[4200];
    snprintf(subject, sizeof subject, "cannot open %s", path);
    report(platform, subject, platform.describeError(platform.context, error));
    return 1;
  }

  bool failed = false;
  MessageTable table;
  bool scanned = scanIndex(store, table);
  if (table.indexDamage)
    report(platform, path, table.indexDamage);
  Output output;
  if (!scanned) {
    report(platform, path, "out of memory");
    failed = true;
  } else if (SystemError error =
                 startOutput(output, platform, options.format, options.folder, path)) {
    report(platform, outputName(output), platform.describeError(platform.context, error));
    finishOutput(output, false);
    releaseTable(table, platform);
    failed = true;
  } else {
    Progress progress;
    startProgress(progress, platform);
    MessageRun run = {{0, 0}, &output};
    for (int32_t k = 0; k < table.slotCount && outputGoesOn(output); ++k) {
      seekTo(store, table.slots[k].entryOffset);
      if (extractMessage(store, table, k, run) == kMessageFailed)
        failed = true;
      writeStep(progress, k, table.slotCount);
    }
    finishProgress(progress);
    releaseTable(table, platform);
    // A failed mbox was named when it failed, and is removed here.
    bool whole = outputGoesOn(output);
    if (SystemError error = finishOutput(output, whole)) {
      if (whole)
        report(platform, outputName(output), platform.describeError(platform.context, error));
      failed = true;
    }
  }

  if (close(store) != 0)
    return -1;
  return failed ? 1 : 0;
}

}  // namespace msgextract
