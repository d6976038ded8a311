#include "extraction/run.h"

#include <cstdio>

#include "extraction/index.h"
#include "extraction/message.h"
#include "extraction/progress.h"
#include "extraction/report.h"
#include "store/store_file.h"

namespace msgextract {

namespace {

void count(RunCounts& counts, MessageOutcome outcome) {
  switch (outcome) {
    case kMessageWritten: ++counts.written; break;
    case kMessageIncomplete: ++counts.incomplete; break;
    case kMessageRepeated: ++counts.repeats; break;
    case kMessageEmpty: ++counts.empty; break;
    case kMessageDeleted: ++counts.deleted; break;
    case kMessageDamaged: ++counts.damaged; break;
    case kMessageFailed: ++counts.notWritten; break;
  }
}

}  // namespace

int runExtraction(const Platform& platform, const char* path) {
  RunCounts counts;
  return runExtraction(platform, path, counts);
}

int runExtraction(const Platform& platform, const char* path, RunCounts& counts) {
  counts = RunCounts();
  StoreFile store;
  if (SystemError error = open(store, platform, path)) {
    // Going on would report 0 for a store that was never read.
    char subject[4200];
    snprintf(subject, sizeof subject, "cannot open %s", path);
    report(platform, subject, platform.describeError(platform.context, error));
    return 1;
  }
  counts.opened = true;

  bool failed = false;
  MessageTable table;
  bool scanned = scanIndex(store, table);
  counts.indexEnded = table.indexDamage == nullptr;
  if (table.indexDamage)
    report(platform, path, table.indexDamage);
  if (!scanned) {
    report(platform, path, "out of memory");
    failed = true;
  } else {
    Progress progress;
    startProgress(progress, platform);
    MessageRun run = {{0, 0}};
    counts.slots = table.slotCount;
    for (int32_t k = 0; k < table.slotCount; ++k) {
      seekTo(store, table.slots[k].entryOffset);
      MessageOutcome outcome = extractMessage(store, table, k, run);
      count(counts, outcome);
      if (outcome == kMessageFailed)
        failed = true;
      writeStep(progress, k, table.slotCount);
    }
    finishProgress(progress);
    releaseTable(table, platform);
  }

  if (close(store) != 0)
    return -1;
  return failed ? 1 : 0;
}

}  // namespace msgextract
