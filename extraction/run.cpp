#include "extraction/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "extraction/index.h"
#include "extraction/message.h"
#include "extraction/progress.h"
#include "extraction/report.h"
#include "output/file_name.h"
#include "output/output_names.h"
#include "store/store_file.h"

namespace msgextract {
namespace {

// What the folder holds of an earlier run's files: the names this run
// writes, worked out once.
struct FolderCheck {
  const Platform* platform;
  const StoreRequest* request;
  intptr_t folder;              // the run's folder, held
  intptr_t store;
  OutputNames names;
  char found[kOutputNameRoom];  // the first earlier file met
  bool isStore;                 // `found` is the store itself
};

bool lookAtName(void* state, const char* name) {
  FolderCheck& check = *static_cast<FolderCheck*>(state);
  const StoreRequest& request = *check.request;
  const Platform& platform = *check.platform;
  if (!isOutputName(check.names, name))
    return true;
  // Where the run may replace, each name it would replace is looked at for
  // the store; where it may not, the first name met ends the look, and the
  // store is never called an earlier run's file.
  bool replaced = isReplacedName(check.names, name);
  bool refuse = request.refuseEarlierRun || (request.mboxWithForceOnly && replaced);
  if (!replaced && !refuse)
    return true;
  check.isStore =
      platform.checkReplace(platform.context, check.store, check.folder, name) == kIsTheStore;
  // The store under a name the run does not write (500.txt, for a store of
  // three messages) is in nobody's way.
  if (check.isStore && !replaced) {
    check.isStore = false;
    return true;
  }
  if (!refuse && !check.isStore)
    return true;
  snprintf(check.found, sizeof check.found, "%s", name);
  return false;
}

// The folder as lines show it: its name, or "the current folder".
void showFolder(const StoreRequest& request, char* shown, size_t room) {
  if (*request.folder)
    showName(request.folder, shown, room);
  else
    snprintf(shown, room, "the current folder");
}

// Opens the folder the run writes into, made when asked, and holds it for
// the run; takes its lock, and looks at what it holds: the files of an
// earlier run (refused without -f), and the store itself under a name the
// run would replace (always refused). False (said in a line) when the run
// cannot write there; the folder is let go then.
bool prepareFolder(const Platform& platform, const StoreRequest& request, const char* store,
                   intptr_t storeHandle, int32_t slotCount, intptr_t& folderHandle,
                   intptr_t& lock) {
  char line[3 * kShownNameRoom];
  char folder[kShownNameRoom];
  showFolder(request, folder, sizeof folder);
  if (strlen(request.folder) > kShownNameRoom - 2 * kFileNameRoom) {
    snprintf(line, sizeof line, "cannot write into %s: %s", folder,
             platform.describeError(platform.context, ENAMETOOLONG));
    report(platform, store, line);
    return false;
  }
  // From here on the folder is held, never named again: were it renamed
  // or swapped for a link meanwhile, the files would still go into it.
  SystemError opened =
      request.directory != -1
          ? platform.enterFolder(platform.context, request.directory, request.entry,
                                 request.makeFolder, &folderHandle)
          : platform.openFolder(platform.context, request.folder, request.makeFolder,
                                &folderHandle);
  if (opened != 0) {
    snprintf(line, sizeof line, "cannot %s %s: %s",
             request.makeFolder ? "make folder" : "write into", folder,
             platform.describeError(platform.context, opened));
    report(platform, store, line);
    return false;
  }
  // Two runs writing one folder at once would mix their files.
  if (SystemError error = platform.lockFolder(platform.context, folderHandle, &lock)) {
    snprintf(line, sizeof line, "cannot write into %s: %s", folder,
             platform.describeError(platform.context, error));
    report(platform, store, line);
    platform.closeFolder(platform.context, folderHandle);
    return false;
  }
  FolderCheck check;
  check.platform = &platform;
  check.request = &request;
  check.folder = folderHandle;
  check.store = storeHandle;
  check.found[0] = '\0';
  check.isStore = false;
  startOutputNames(check.names, request.path, platform.separators, request.format,
                   request.deleted, slotCount);
  // A folder that cannot be read is not an empty one.
  SystemError error = platform.listFolder(platform.context, folderHandle, lookAtName, &check);
  char found[kShownNameRoom];
  showName(check.found, found, sizeof found);
  if (error != 0)
    snprintf(line, sizeof line, "cannot list %s: %s", folder,
             platform.describeError(platform.context, error));
  else if (check.isStore)
    snprintf(line, sizeof line, "%s in %s is the store being read; not written over", found,
             folder);
  else if (check.found[0])
    snprintf(line, sizeof line,
             "%s holds the files of an earlier run (%s, ...); not written over without -f",
             folder, found);
  else
    return true;
  report(platform, store, line);
  platform.unlockFolder(platform.context, folderHandle, lock);
  platform.closeFolder(platform.context, folderHandle);
  return false;
}

// Lets the run's folder go; --imap holds none.
void letFolderGo(const Platform& platform, intptr_t folder, intptr_t lock) {
  if (folder == -1)
    return;
  platform.unlockFolder(platform.context, folder, lock);
  platform.closeFolder(platform.context, folder);
}

// The one line for an output the run could not write (the mbox).
void reportOutputFailure(const Platform& platform, const Output& output, const char* store, SystemError error) {
  char shown[kShownNameRoom];
  showName(outputName(output), shown, sizeof shown);
  char line[2 * kShownNameRoom];
  snprintf(line, sizeof line, "cannot write %s: %s", shown, failureReason(output, error));
  report(platform, store, line);
}

// The server took no more: one line, with how far the upload came.
void reportUploadEnded(const Platform& platform, const Output& output, const char* store,
                       uint32_t appended) {
  char shown[kShownNameRoom];
  showName(outputName(output), shown, sizeof shown);
  char line[3 * kShownNameRoom];
  snprintf(line, sizeof line,
           "upload to %s ended (%s): %lu appended; run the same command again to go on "
           "from there",
           shown, failureReason(output, kUploadEnded), static_cast<unsigned long>(appended));
  report(platform, store, line);
}

// An interrupted run removes what it was writing (the file of the message
// in hand, the mbox's temporary file, a Maildir's file in tmp/), lets its
// folder go, and says in one line what is there and how to finish.
void endInterrupted(const Platform& platform, const StoreRequest& request, Output& output,
                    Output* deletedOutput, intptr_t folder, intptr_t lock, const char* store,
                    const RunCounts& counts) {
  finishOutput(output, false);
  if (deletedOutput)
    finishOutput(*deletedOutput, false);
  letFolderGo(platform, folder, lock);
  // An mbox goes whole or not at all: none is left.
  uint32_t written = isOneFile(output) ? 0 : counts.written + counts.recovered;
  char where[kShownNameRoom];
  if (*outputName(output))
    showName(outputName(output), where, sizeof where);
  else
    snprintf(where, sizeof where, "the current folder");
  // What a run of -d refuses without -f is there when something was written.
  bool force = request.refuseEarlierRun && (written > 0 || request.format == kMaildir);
  char line[2 * kShownNameRoom];
  snprintf(line, sizeof line,
           "interrupted: %lu of %lu messages written to %s; run the same command again%s to "
           "finish",
           static_cast<unsigned long>(written), static_cast<unsigned long>(counts.entries),
           where, force ? " with -f" : "");
  report(platform, store, line);
}

// A message counted when it ended that the server refused or never
// answered (pipelined APPENDs are answered later) is counted again for
// what it came to; each refusal has its line.
void countLate(const MessageRun& run, bool wait, RunCounts& counts, uint32_t& cut) {
  MessageOutcome outcome;
  bool marked = false;
  bool wasCut = false;
  while (takeLateMessage(run, wait, &outcome, &marked, &wasCut)) {
    if (wasCut) {
      --counts.damaged;
      --cut;
    } else {
      --(marked ? counts.recovered : counts.written);
    }
    ++(outcome == kMessageOutputEnded ? counts.notReached : counts.notWritten);
  }
}

}  // namespace

int runExtraction(const Platform& platform, const StoreRequest& request,
                  RunCounts& counts) {
  counts = RunCounts{};
  char store[kShownNameRoom];
  showName(request.path, store, sizeof store);
  StoreFile file;
  if (SystemError error = open(file, platform, request.path)) {
    char subject[kShownNameRoom + 16];
    snprintf(subject, sizeof subject, "cannot open %s", store);
    report(platform, subject, platform.describeError(platform.context, error));
    return kStatusNothing;
  }

  int status = kStatusWhole;
  MessageTable table;
  bool scanned = scanIndex(file, table);
  // A file with no index at all, or one that runs off its end before it
  // names a single message, is no store: most likely the wrong file.
  bool noStore = table.indexDamage == kTooShort ||
                 (table.indexDamage && scanned && table.slotCount == 0);
  Output output;
  intptr_t folder = -1;
  intptr_t lock = -1;
  if (noStore) {
    char reason[128];
    snprintf(reason, sizeof reason, "does not look like a message store (%s)",
             table.indexDamage);
    report(platform, store, reason);
    status = kStatusNothing;
  } else if (table.indexDamage) {
    report(platform, store, table.indexDamage);
    status = kStatusLoss;
  }
  if (!scanned && !noStore) {
    report(platform, store, "out of memory");
    status = kStatusLoss;
  } else if (scanned && !noStore && request.format != kImap &&
             !prepareFolder(platform, request, store, file.handle, table.slotCount, folder,
                            lock)) {
    status = kStatusNothing;
  } else if (scanned && !noStore) {
    if (SystemError error = startOutput(output, platform, request.format, request.folder,
                                        folder, request.path, file.handle,
                                        !request.refuseEarlierRun && !request.mboxWithForceOnly, false, file.size,
                                        request.imap, request.imapFolder)) {
      // Only an mbox (or a mail folder) is begun before the messages:
      // nothing can be written. A connection lost there is an upload that
      // ended before its first message: a rerun goes on.
      bool ended = request.format == kImap && !outputGoesOn(output);
      if (ended)
        reportUploadEnded(platform, output, store, 0);
      else
        reportOutputFailure(platform, output, store, error);
      finishOutput(output, false);
      letFolderGo(platform, folder, lock);
      releaseTable(table, platform);
      if (close(file) != 0)
        return kStatusNotClosed;
      return ended ? kStatusLoss : kStatusNothing;
    }
    counts.entries = static_cast<uint32_t>(table.slotCount);
    Progress progress;
    startProgress(progress, platform);
    // The messages marked deleted, with --deleted: an output of their own.
    Output deletedOutput;
    if (request.deleted)
      startOutput(deletedOutput, platform, request.format, request.folder, folder, request.path,
                  file.handle, !request.refuseEarlierRun && !request.mboxWithForceOnly, true, file.size, request.imap,
                  request.imapFolder);
    MessageRun run = {{0, 0}, store, &output, 0, true, request.deleted ? &deletedOutput : nullptr,
                      false};
    bool stopped = false;
    uint32_t cut = 0;  // damaged, yet written: zeros for what is missing
    // Once the folder takes no more files (no space, say), the rest of the
    // store is still walked, writing nothing, so that the count of what was
    // not written is true.
    uint32_t unwritten = 0;
    int interrupt = 0;  // the signal that stopped the run, if one did
    for (int32_t k = 0; k < table.slotCount && !stopped; ++k) {
      seekTo(file, table.slots[k].entryOffset);
      MessageOutcome outcome = extractMessage(file, table, k, run);
      switch (outcome) {
        case kMessageWritten: ++(run.marked ? counts.recovered : counts.written); break;
        case kMessageRepeat: ++counts.repeats; break;
        case kMessageEmpty: ++counts.empty; break;
        case kMessageDeleted: ++counts.deleted; break;
        case kMessageDamaged: ++counts.damaged; break;
        case kMessageCut: ++counts.damaged; ++cut; break;
        case kMessageFailed: ++counts.notWritten; break;
        case kMessageFolderFailed:
        case kMessageUnwritten:
          ++counts.notWritten;
          ++unwritten;
          run.writing = false;
          break;
        case kMessageInterrupted: break;
        case kMessageAlreadyThere: ++counts.alreadyThere; break;
        case kMessageOutputEnded: ++counts.notReached; break;
      }
      countLate(run, false, counts, cut);
      interrupt = platform.interrupted(platform.context);
      if (interrupt != 0) {
        stopped = true;
        break;
      }
      writeStep(progress, k, table.slotCount);
      // A failed mbox takes no more messages: the rest are not reached.
      if (!stopped && !outputGoesOn(output)) {
        counts.notReached += static_cast<uint32_t>(table.slotCount - k - 1);
        stopped = true;
      }
    }
    // One that comes as the last message ends still stops the run short
    // of naming its output.
    if (interrupt == 0)
      interrupt = platform.interrupted(platform.context);
    // Every answer still owed, before the counts are said.
    if (interrupt == 0) {
      countLate(run, true, counts, cut);
      interrupt = platform.interrupted(platform.context);
    }
    finishProgress(progress, !stopped);
    if (interrupt != 0) {
      endInterrupted(platform, request, output, request.deleted ? &deletedOutput : nullptr, folder,
                     lock, store, counts);
      releaseTable(table, platform);
      close(file);
      return kStatusInterrupted + interrupt;
    }

    // Not one entry of the index leads to a message that could be read:
    // no mbox is left for it.
    bool noMessage = !stopped && unwritten == 0 && counts.damaged > 0 &&
                     cut + counts.written + counts.notWritten + counts.deleted +
                             counts.recovered == 0 &&
                     counts.damaged == counts.entries - counts.repeats - counts.empty;
    bool mboxLost = request.format == kMbox && !outputGoesOn(output);
    // An mbox that is not kept is removed: a failure to finish it loses
    // nothing, and is no line of its own.
    bool keep = !stopped && !noMessage;
    if (SystemError error = finishOutput(output, keep); error != 0 && keep) {
      if (!mboxLost)
        reportOutputFailure(platform, output, store, error);
      mboxLost = request.format == kMbox;
    }
    bool deletedLost = false;
    if (request.deleted) {
      if (SystemError error = finishOutput(deletedOutput, !stopped); error != 0 && !stopped) {
        reportOutputFailure(platform, deletedOutput, store, error);
        counts.notWritten += counts.recovered;
        counts.recovered = 0;
        deletedLost = true;
      }
    }
    letFolderGo(platform, folder, lock);
    counts.replaced = output.replaced;
    counts.kept = output.kept;
    counts.leftovers = output.leftovers;
    if (request.deleted) {
      counts.replaced += deletedOutput.replaced;
      counts.kept += deletedOutput.kept;
      counts.leftovers += deletedOutput.leftovers;
    }
    if (mboxLost) {
      // The mbox is removed whole: what went into it is not written either.
      counts.notWritten += counts.written + cut;
      counts.damaged -= cut;
      counts.written = 0;
      cut = 0;
    }

    if (request.format == kImap && !outputGoesOn(output)) {
      reportUploadEnded(platform, output, store, counts.written);
      status = kStatusLoss;
    } else if (unwritten > 0) {
      // Every file after the first that failed would fail alike: one line
      // for the folder.
      char folder[kShownNameRoom];
      showFolder(request, folder, sizeof folder);
      char line[2 * kShownNameRoom];
      if (run.folderError == ENOSPC)
        snprintf(line, sizeof line, "no space left on %s: %lu message%s not written", folder,
                 static_cast<unsigned long>(unwritten), unwritten == 1 ? "" : "s");
      else
        snprintf(line, sizeof line, "cannot write into %s: %s", folder,
                 platform.describeError(platform.context, run.folderError));
      report(platform, store, line);
      status = counts.written > 0 ? kStatusLoss : kStatusNothing;
    } else if (mboxLost) {
      status = kStatusLoss;
    } else if (noMessage) {
      report(platform, store, "no message could be read: each one is damaged");
      status = kStatusNothing;
    } else if (counts.damaged > 0 || counts.notWritten > 0 || deletedLost) {
      status = kStatusLoss;
    }
    if (request.summary && !noStore) {
      // Where the messages went: the folder, the mbox or the Maildir.
      const char* where = outputName(output);
      char line[4 * kShownNameRoom];
      size_t length = formatSummary(line, sizeof line, request.path, where, counts,
                                    request.deleted ? outputName(deletedOutput) : nullptr,
                                    !request.deleted, request.format == kImap);
      platform.writeError(platform.context, line, length);
    }
  }

  if (scanned)
    releaseTable(table, platform);
  if (close(file) != 0)
    return kStatusNotClosed;
  return status;
}

int runExtraction(const Platform& platform, const char* path, OutputFormat format) {
  StoreRequest request = {path, "", false, false, false, format, false};
  RunCounts counts;
  return runExtraction(platform, request, counts);
}

}  // namespace msgextract
