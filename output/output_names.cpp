/*
 * Derives the output names from the store's path and matches names found in a folder against them.
 * startOutputNames has to fill an OutputNames first; isOutputName and isReplacedName then read it
 * without changing it. Both choose their test by format. The first is the wider: it also takes
 * numbers past the run's range and temporary mbox names, while the second takes just what the run
 * would replace. A name the run has no use for stays empty, which the tests treat as matching
 * nothing.
 */
#include "output/output_names.h"

#include <cstring>

#include "output/stem.h"

namespace msgextract {
namespace {

// The name of the store's mbox with this ending (".mbox", ".deleted.mbox").
bool mboxNameWith(const char* storePath, const char* separators, const char* ending,
                  char (&name)[kOutputNameRoom]) {
  char stem[kOutputNameRoom];
  if (!storeStem(storePath, separators, stem, sizeof stem))
    return false;
  size_t length = strlen(stem);
  size_t endingLength = strlen(ending);
  // Room for the temporary name too: a dot, ten digits, "-99" and ".part".
  if (length + endingLength + 14 + sizeof kPartialEnding > kOutputNameRoom)
    return false;
  // Nothing is written into name before both checks have passed, so a caller's fallback starts
  // from an untouched buffer.
  memcpy(name, stem, length);
  memcpy(name + length, ending, endingLength + 1);
  return true;
}

// Whether `name` is `mbox` itself, or a temporary name of it:
// STEM.mbox[.anything].part.
bool isMboxName(const char* name, const char* mbox) {
  size_t length = strlen(mbox);
  // The deleted mbox's name is empty when none is wanted; without the length test, strncmp over
  // zero bytes would match every entry.
  if (length == 0 || strncmp(name, mbox, length) != 0)
    return false;
  const char* rest = name + length;
  size_t restLength = strlen(rest);
  size_t partLength = sizeof kPartialEnding - 1;
  // With mbox "inbox.mbox", the name "inbox.mbox.123.part" leaves ".123.part" and matches;
  // "inbox.mboxes.part" leaves "es.part", which has the ending but no leading dot, and does not.
  return restLength == 0 ||
         (restLength >= partLength && strcmp(rest + restLength - partLength, kPartialEnding) == 0 &&
          (restLength == partLength || rest[0] == '.'));
}

}  // namespace

bool isPartialName(const char* name, const char* mbox) {
  return isMboxName(name, mbox) && strcmp(name, mbox) != 0;
}

namespace {

bool isNumberedInRun(const OutputNames& names, const char* name) {
  const char* extension = names.format == kEmlFiles ? ".eml" : ".txt";
  int64_t number = numberedName(name, extension);
  // With 5 slots, 4.txt is in the run and 5.txt is not, though isOutputName still counts it as
  // output.
  return number >= 0 && number < names.slotCount;
}

}  // namespace

void startOutputNames(OutputNames& names, const char* storePath, const char* separators,
                      OutputFormat format, bool deleted, int32_t slotCount) {
  names.format = format;
  names.deleted = deleted;
  names.slotCount = slotCount;
  names.mbox[0] = '\0';
  names.deletedMbox[0] = '\0';
  names.maildir[0] = '\0';
  names.deletedMaildir[0] = '\0';
  if (!storeStem(storePath, separators, names.stem, sizeof names.stem - 16))
    strcpy(names.stem, "store");
  if (format == kMbox) {
    if (!mboxNameFor(storePath, names.mbox, separators))
      strcpy(names.mbox, "store.mbox");
    if (deleted && !deletedMboxNameFor(storePath, names.deletedMbox, separators))
      strcpy(names.deletedMbox, "store.deleted.mbox");
  }
  if (format == kMaildir) {
    // A failed call can leave the bare stem in the buffer, so the fallback overwrites it whole.
    if (!maildirNameFor(storePath, separators, false, names.maildir, sizeof names.maildir))
      strcpy(names.maildir, "store");
    if (deleted && !maildirNameFor(storePath, separators, true, names.deletedMaildir,
                                   sizeof names.deletedMaildir))
      strcpy(names.deletedMaildir, "store.deleted");
  }
}

bool isOutputName(const OutputNames& names, const char* name) {
  switch (names.format) {
    case kTextFiles:
    case kEmlFiles:
      // Either kind of numbered file: stores must not mix in one folder.
      return isNumberedName(name, ".txt") || isNumberedName(name, ".eml") ||
             (names.deleted && strcmp(name, "deleted") == 0);
    case kMbox:
      return isMboxName(name, names.mbox) || isMboxName(name, names.deletedMbox);
    case kMaildir:
      return strcmp(name, names.maildir) == 0 ||
             (names.deletedMaildir[0] && strcmp(name, names.deletedMaildir) == 0);
    case kImap: return false;  // nothing of the disk is written
  }
  return false;
}

bool isReplacedName(const OutputNames& names, const char* name) {
  switch (names.format) {
    case kTextFiles:
    case kEmlFiles: return isNumberedInRun(names, name);
    case kMbox:
      return strcmp(name, names.mbox) == 0 ||
             (names.deletedMbox[0] && strcmp(name, names.deletedMbox) == 0);
    case kMaildir:
    case kImap: return false;
  }
  return false;
}

bool maildirNameFor(const char* storePath, const char* separators, bool deleted, char* into,
                    size_t room) {
  if (!storeStem(storePath, separators, into, room))
    return false;
  const char* last = storePath;
  for (const char* c = storePath; *c; ++c)
    if (strchr(separators, *c))
      last = c + 1;
  // A stem equal to the path's last part means that no extension was cut: "Inbox" becomes
  // "Inbox.maildir", while "inbox.store" becomes plain "inbox". The deleted name always differs
  // from the stem, so it needs no such test.
  const char* ending = deleted ? ".deleted" : strcmp(into, last) == 0 ? ".maildir" : "";
  size_t length = strlen(into);
  if (length + strlen(ending) + 1 > room)
    return false;
  strcpy(into + length, ending);
  return true;
}

bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom], const char* separators) {
  return mboxNameWith(storePath, separators, ".mbox", name);
}

bool deletedMboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                        const char* separators) {
  return mboxNameWith(storePath, separators, ".deleted.mbox", name);
}

int64_t numberedName(const char* name, const char* extension) {
  int64_t number = 0;
  const char* c = name;
  while (*c >= '0' && *c <= '9') {
    // Stops the number growing once it reaches 2^40, so the multiplication cannot overflow however
    // many digits come; the rest are still stepped over to reach the extension. A number stopped
    // this way is still above any 32-bit slotCount.
    if (number < INT64_C(1) << 40)
      number = number * 10 + (*c - '0');
    ++c;
  }
  // At least one digit is required, so ".txt" alone gives -1, as does "12a.txt".
  return c != name && strcmp(c, extension) == 0 ? number : -1;
}

}  // namespace msgextract
