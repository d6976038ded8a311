// The line that ends a store's run for a person watching: how many
// messages were written and where, and how many were not, by reason. The
// page forms its own summary with the same function, so both say the same.
#ifndef MSGEXTRACT_EXTRACTION_SUMMARY_H
#define MSGEXTRACT_EXTRACTION_SUMMARY_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// What became of each distinct entry of a store's index: every one is
// counted once, so the counts add up to `entries`.
struct RunCounts {
  uint32_t entries;     // distinct entries of the index, one per message
  uint32_t written;     // a file holds the body whole
  uint32_t repeats;     // its body was written already, for an earlier entry
  uint32_t empty;       // the entry names no body
  uint32_t deleted;     // the body is marked in the store as not to be extracted
  uint32_t damaged;     // damaged in the store, each named in a line of its
                        // own (its file, if any, has zeros for what is missing)
  uint32_t notWritten;  // the file could not be written, each named too
  uint32_t notReached;  // left when the run stopped at a folder it could not
                        // write into
  uint32_t recovered;   // marked deleted, and written all the same (--deleted)
  // What the run found of an earlier one, beside the counts above:
  uint32_t replaced;    // its files, replaced by this run's
  uint32_t kept;        // its messages, found whole and kept (among `written`)
  uint32_t leftovers;   // temporary files of a run that was stopped, removed
  // --imap: the mail folder held them already, so they were not appended
  // again (not among `written`, which counts the ones appended).
  uint32_t alreadyThere = 0;
};

// Forms "msgextract: STORE: N messages written to FOLDER[; M not: ...]"
// ("N appended to imaps://HOST/FOLDER" with `appended`, for --imap)
// and a line feed into `line` (room bytes) and returns its length. STORE is
// the store's name as the user gave it (quoted here when need be), FOLDER
// the folder written into, empty for the current folder. Reasons with a
// count of 0 are left out. deletedPlace, when given, is where the deleted
// ones recovered went; deletedHint says that --deleted would recover the
// ones counted as deleted. A line too long for the room is cut short.
size_t formatSummary(char* line, size_t room, const char* store,
                     const char* folder, const RunCounts& counts,
                     const char* deletedPlace = nullptr, bool deletedHint = false,
                     bool appended = false);

}  // namespace msgextract

#endif
