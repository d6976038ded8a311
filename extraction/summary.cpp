/*
 * Builds one line of text from a run's counts, in the buffer the caller gives. The opening clause
 * is written by its own snprintf, then add appends the further clauses that apply, all of them
 * moving the one write position `used`. Text that does not fit is cut, while the places of the
 * line feed and the final zero stay held back throughout.
 */
#include "extraction/summary.h"

#include <cstdio>

#include "extraction/report.h"

namespace msgextract {
namespace {

// Appends "SEPARATOR COUNT WORDS" (no count when words alone are wanted)
// and keeps `used` below room - 1, leaving room for the line feed.
void add(char* line, size_t room, size_t& used, const char* separator,
         unsigned long count, const char* words, bool withCount = true) {
  size_t end = room - 2;  // where the line feed goes, the zero after it
  // Once a clause has been cut, `used` stands at end and the later clauses are dropped.
  if (used >= end)
    return;
  int length = withCount
                   ? snprintf(line + used, end - used + 1, "%s%lu%s", separator, count, words)
                   : snprintf(line + used, end - used + 1, "%s%s", separator, words);
  // snprintf returns the length the whole text would have had, so a cut clause moves `used` only
  // as far as end: with 10 places left and 14 characters wanted, by 10. A negative length, an
  // error, leaves it unmoved.
  if (length > 0)
    used += static_cast<size_t>(length) < end - used ? static_cast<size_t>(length)
                                                     : end - used;
}

}  // namespace

size_t formatSummary(char* line, size_t room, const char* store,
                     const char* folder, const RunCounts& counts,
                     const char* deletedPlace, bool deletedHint, bool appended) {
  // Two places are held back, so a smaller room has none for text, and room - 2 would wrap round
  // for 0 or 1. The buffer is left untouched then.
  if (room < 3)
    return 0;
  char shownStore[kShownNameRoom];
  showName(store, shownStore, sizeof shownStore);
  char shownFolder[kShownNameRoom];
  if (*folder)
    showName(folder, shownFolder, sizeof shownFolder);
  size_t used = 0;
  int length = appended ? snprintf(line, room, "msgextract: %s: %lu appended to %s", shownStore,
                                   static_cast<unsigned long>(counts.written), shownFolder)
               : snprintf(line, room, "msgextract: %s: %lu %s written to %s",
                          shownStore, static_cast<unsigned long>(counts.written),
                          counts.written == 1 ? "message" : "messages",
                          *folder ? shownFolder : "the current folder");
  if (length < 0)
    return 0;
  // snprintf had the whole room and may have filled one character more than add would; the cap
  // gives that place back to the line feed.
  used = static_cast<size_t>(length) < room - 2 ? static_cast<size_t>(length) : room - 2;
  if (counts.recovered > 0) {
    add(line, room, used, ", ", counts.recovered,
        counts.recovered == 1 ? " deleted one recovered" : " deleted ones recovered");
    if (deletedPlace && *deletedPlace) {
      char shownPlace[kShownNameRoom];
      showName(deletedPlace, shownPlace, sizeof shownPlace);
      add(line, room, used, " to ", 0, shownPlace, false);
    }
  }

  struct Reason {
    uint32_t count;
    const char* one;
    const char* many;
  };
  // The order here is the order in the line. A wording that does not change with the number stands
  // twice.
  const Reason reasons[] = {
      {counts.repeats, " repeat", " repeats"},
      {counts.empty, " empty", " empty"},
      {counts.deleted, deletedHint ? " deleted (--deleted recovers them)" : " deleted",
       deletedHint ? " deleted (--deleted recovers them)" : " deleted"},
      {counts.damaged, " damaged", " damaged"},
      {counts.notWritten, " could not be written", " could not be written"},
      {counts.notReached, " not reached", " not reached"},
  };
  unsigned long notWritten = 0;
  for (const Reason& reason : reasons)
    notWritten += reason.count;
  // With 2 repeats and 1 damaged this gives "; 3 not: 2 repeats, 1 damaged (named above)".
  if (notWritten > 0) {
    add(line, room, used, "; ", notWritten, " not:");
    bool first = true;
    for (const Reason& reason : reasons) {
      if (reason.count == 0)
        continue;
      add(line, room, used, first ? " " : ", ", reason.count,
          reason.count == 1 ? reason.one : reason.many);
      first = false;
    }
    // The lines above say which ones and why.
    if (counts.damaged > 0 || counts.notWritten > 0)
      add(line, room, used, " ", 0, "(named above)", false);
  }
  // The counts from here on are no part of the sum above, so each has a clause of its own.
  if (counts.alreadyThere > 0)
    add(line, room, used, "; ", counts.alreadyThere,
        counts.alreadyThere == 1 ? " was already there" : " were already there");
  if (counts.kept > 0)
    add(line, room, used, "; ", counts.kept,
        counts.kept == 1 ? " was there whole from an earlier run and kept"
                         : " were there whole from an earlier run and kept");
  if (counts.replaced > 0)
    add(line, room, used, "; replaced ", counts.replaced,
        counts.replaced == 1 ? " file of an earlier run" : " files of an earlier run");
  if (counts.leftovers > 0)
    add(line, room, used, "; removed ", counts.leftovers,
        counts.leftovers == 1 ? " file a stopped run left" : " files a stopped run left");
  line[used++] = '\n';  // used < room - 1 here
  line[used] = '\0';
  // The length takes in the line feed but not the zero.
  return used;
}

}  // namespace msgextract
