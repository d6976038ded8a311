// The names a run's output takes in its folder, worked out once per run
// from the store's stem: N.txt or N.eml, STEM.mbox (written first as
// STEM.mbox.PID.part), the Maildir STEM/, and with --deleted the folder
// deleted/, STEM.deleted.mbox or the Maildir STEM.deleted/. The run asks
// them of every entry of its folder before it writes, to find an earlier
// run's files: one look per entry.
#ifndef MSGEXTRACT_OUTPUT_OUTPUT_NAMES_H
#define MSGEXTRACT_OUTPUT_OUTPUT_NAMES_H

#include <cstdint>

#include "output/output.h"

namespace msgextract {

struct OutputNames {
  OutputFormat format;
  bool deleted;        // the deleted messages' output is named too
  int32_t slotCount;   // numbered files run from 0 to slotCount - 1
  char stem[kOutputNameRoom];
  char mbox[kOutputNameRoom];          // or empty
  char deletedMbox[kOutputNameRoom];   // or empty
  char maildir[kOutputNameRoom];       // the Maildir's name, or empty
  char deletedMaildir[kOutputNameRoom];  // STEM.deleted, or empty
};

// The names of a run of `format` on the store at storePath with slotCount
// slots. A stem that does not fit is "store".
void startOutputNames(OutputNames& names, const char* storePath, const char* separators,
                      OutputFormat format, bool deleted, int32_t slotCount);

// Whether an entry of this name is one a run of this kind writes (or a
// temporary name of its mbox): an earlier run's, when it is there before.
// Numbered files of any number count, so that two stores never mix in one
// folder; the other ways' names are the store's own.
bool isOutputName(const OutputNames& names, const char* name);

// Whether the run would replace a file of this name, were it there: a
// numbered file it writes, or its mbox. (A Maildir's names are its own.)
bool isReplacedName(const OutputNames& names, const char* name);

// The Maildir's name for the store at storePath: its stem, or with
// `deleted` STEM.deleted; a store whose name has no extension (Inbox) gets
// STEM.maildir, so that its Maildir in its own folder never takes its name.
// False when it does not fit.
bool maildirNameFor(const char* storePath, const char* separators, bool deleted, char* into,
                    size_t room);

// The mbox's name for the store at storePath: its stem (output/stem.h) and
// ".mbox"; false when it does not fit with room for its temporary name.
bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                 const char* separators = "/");

// The same for the mbox of the store's deleted messages: STEM.deleted.mbox.
bool deletedMboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                        const char* separators = "/");

// The number of a numbered file's name (digits, then `extension`), or -1.
int64_t numberedName(const char* name, const char* extension);

// Whether name is a numbered file's: digits, then `extension`.
inline bool isNumberedName(const char* name, const char* extension) {
  return numberedName(name, extension) >= 0;
}

// Whether name is a temporary name of the mbox `mbox`: STEM.mbox.*.part.
bool isPartialName(const char* name, const char* mbox);

// The ending of the mbox's temporary names.
const char kPartialEnding[] = ".part";

}  // namespace msgextract

#endif
