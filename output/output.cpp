#include "output/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/file_name.h"
#include "output/line_ends.h"
#include "output/maildir_name.h"
#include "output/separator.h"
#include "output/stem.h"

namespace msgextract {
namespace {

const char kPartial[] = ".part";

// The room is kept from one message to the next: allocating and freeing it
// for each of 100,000 files of 4 KiB took about 2% of the run. A message
// that finds no room fails alone; the next one asks again.
bool haveRoom(Output& output) {
  const Platform& platform = *output.platform;
  if (!output.room)
    output.room = static_cast<unsigned char*>(
        platform.allocate(platform.context, kOutputRoom + kHeadRoom));
  return output.room != nullptr;
}

// The message's first bytes are kept past the small room's text; a larger
// room has none, as its message's date is known by the time it is had.
unsigned char* head(Output& output) { return output.room + kOutputRoom; }

SystemError writeRoom(Output& output) {
  const Platform& platform = *output.platform;
  SystemError error =
      output.used > 0 ? platform.writeFile(platform.context, output.file, output.room, output.used)
                      : 0;
  output.used = 0;
  return error;
}

// The message's date, from the first bytes kept of it, once.
void takeDate(Output& output) {
  if (output.format == kTextFiles || output.dateKnown)
    return;
  output.date = messageDate(head(output), output.headUsed, output.headCut, output.storeTime);
  output.dateKnown = true;
}

// A numbered file that outgrows the room is a large one: the room grows
// (once in a run) rather than being written out 128 KiB a call. The mbox
// never grows it, as its room must reach the disk within a message or two.
bool growRoom(Output& output) {
  if (output.format == kMbox || output.roomSize == kLargeOutputRoom || output.growRefused)
    return false;
  const Platform& platform = *output.platform;
  void* grown = platform.allocate(platform.context, kLargeOutputRoom);
  if (!grown) {
    output.growRefused = true;
    return false;
  }
  memcpy(grown, output.room, output.used);
  // The head is whole, as the message is far longer: its date is read now.
  if (!output.dateKnown)
    takeDate(output);
  platform.release(platform.context, output.room);
  output.room = static_cast<unsigned char*>(grown);
  output.roomSize = kLargeOutputRoom;
  return true;
}

// Makes room for `needed` more bytes of text, writing out what the room holds.
SystemError roomFor(Output& output, size_t needed) {
  if (output.used + needed <= output.roomSize)
    return 0;
  if (growRoom(output) && output.used + needed <= output.roomSize)
    return 0;
  return writeRoom(output);
}

SystemError writeMboxLines(Output& output, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    size_t piece = count < kOutputPiece ? count : size_t(kOutputPiece);
    if (SystemError error = roomFor(output, mboxRoomFor(piece)))
      return error;
    output.used += mboxLines(output.lines, bytes, piece, output.room + output.used);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// The separator, from what was held back of the message, then that part.
SystemError writeHead(Output& output) {
  output.headWritten = true;
  char line[kSeparatorRoom];
  // A head filled to the room is taken for the first part of a longer
  // message: one of exactly the room's size is written before its end comes.
  bool cut = output.headUsed == kHeadRoom;
  output.date = messageDate(head(output), output.headUsed, cut, output.storeTime);
  size_t length = separatorLine(head(output), output.headUsed, cut, output.date, line);
  if (SystemError error = roomFor(output, length))
    return error;
  memcpy(output.room + output.used, line, length);
  output.used += length;
  return writeMboxLines(output, head(output), output.headUsed);
}

SystemError writeToMbox(Output& output, const unsigned char* bytes, size_t count) {
  if (!output.headWritten) {
    size_t take = kHeadRoom - output.headUsed;
    if (take > count)
      take = count;
    memcpy(head(output) + output.headUsed, bytes, take);
    output.headUsed += take;
    bytes += take;
    count -= take;
    if (output.headUsed < kHeadRoom)
      return 0;
    if (SystemError error = writeHead(output))
      return error;
  }
  return writeMboxLines(output, bytes, count);
}

SystemError endMboxMessage(Output& output) {
  if (!output.headWritten)
    if (SystemError error = writeHead(output))
      return error;
  if (SystemError error = roomFor(output, kMboxEndRoom))
    return error;
  output.used += endMboxLines(output.lines, output.room + output.used);
  return 0;
}

// The date goes on the file, for a mail program that takes a file's time
// for when the message came. A time that cannot be set loses nothing of
// the message, and is no failure of it. It is set on the open file, after
// its last byte.
void setDate(Output& output) {
  const Platform& platform = *output.platform;
  takeDate(output);
  platform.setFileTime(platform.context, output.file, output.date);
}

// Keeps the message's first bytes, which its date is read from.
void keepHead(Output& output, const unsigned char* bytes, size_t count) {
  size_t take = kHeadRoom - output.headUsed;
  if (take > count)
    take = count;
  memcpy(head(output) + output.headUsed, bytes, take);
  output.headUsed += take;
  if (count > take)
    output.headCut = true;
}

// Closes a numbered file; one that failed is emptied and its name removed.
// The file is one the run made, so its name is ours to remove.
SystemError endFile(Output& output, SystemError failure) {
  const Platform& platform = *output.platform;
  SystemError error = failure;
  if (error == 0)
    error = writeRoom(output);
  output.used = 0;
  if (error == 0 && output.format == kEmlFiles)
    setDate(output);
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  if (error == 0)
    error = closeError;
  if (error != 0)
    platform.removeFile(platform.context, output.place, output.name);
  return error;
}

// Makes the file `name` new. A name in the way is removed first where the
// run may replace files, unless it is the store, a folder or something
// other than a file: nothing is ever written through a name that was there.
SystemError makeFile(Output& output, const char* name) {
  const Platform& platform = *output.platform;
  SystemError error = platform.createFile(platform.context, output.place, name, &output.file);
  if (error != EEXIST || !output.replace)
    return error;
  error = platform.checkReplace(platform.context, output.store, output.place, name);
  if (error == 0)
    error = platform.removeFile(platform.context, output.place, name);
  if (error == 0)
    error = platform.createFile(platform.context, output.place, name, &output.file);
  return error;
}

// The mbox's temporary name: its own name, the process's number and
// ".part", so that two runs never share one; a name that is taken all the
// same (a file left by a run that was stopped) is never used, and the next
// number after it is tried.
SystemError makeMboxPart(Output& output) {
  const Platform& platform = *output.platform;
  uint32_t process = platform.processNumber(platform.context);
  SystemError error = EEXIST;
  size_t length = strlen(output.mboxName);  // mboxNameFor left room for the rest
  for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
    char number[32];
    if (tries == 0)
      snprintf(number, sizeof number, ".%lu", static_cast<unsigned long>(process));
    else
      snprintf(number, sizeof number, ".%lu-%d", static_cast<unsigned long>(process), tries);
    memcpy(output.name, output.mboxName, length);
    strcpy(output.name + length, number);
    strcat(output.name, kPartial);
    error = platform.createFile(platform.context, output.place, output.name, &output.file);
  }
  return error;
}

// The output's folder of its own, in the run's: made, and entered without
// following a link, as one put there would lead the files anywhere.
SystemError enterOwnFolder(Output& output) {
  const Platform& platform = *output.platform;
  return platform.enterFolder(platform.context, output.parent, output.ownName, true,
                              &output.place);
}

// A Maildir: its cur/, new/ and tmp/, the run's own folders too. cur/ and
// tmp/ are held for the run; new/ is only made.
SystemError makeMaildir(Output& output) {
  const Platform& platform = *output.platform;
  if (SystemError error = enterOwnFolder(output))
    return error;
  intptr_t fresh = -1;
  if (SystemError error = platform.enterFolder(platform.context, output.place, "cur", true,
                                               &output.cur))
    return error;
  if (SystemError error = platform.enterFolder(platform.context, output.place, "new", true,
                                               &fresh))
    return error;
  platform.closeFolder(platform.context, fresh);
  if (SystemError error = platform.enterFolder(platform.context, output.place, "tmp", true,
                                               &output.tmp))
    return error;
  char host[sizeof output.host];
  platform.hostName(platform.context, host, sizeof host);
  maildirHost(host, output.host, sizeof output.host);
  output.process = platform.processNumber(platform.context);
  return 0;
}

// Makes what the output writes into, beyond its files: the folder of the
// deleted messages, the mbox's temporary file, a Maildir.
SystemError makePlace(Output& output) {
  output.made = true;
  SystemError error = 0;
  if (!haveRoom(output))
    error = ENOMEM;
  else if (output.format == kMbox)
    error = makeMboxPart(output);
  else if (output.format == kMaildir)
    error = makeMaildir(output);
  else if (output.forDeleted)
    error = enterOwnFolder(output);
  output.makeError = error;
  output.mboxOpen = output.format == kMbox && error == 0;
  return error;
}

// A Maildir's message is begun under tmp/, under a name no other writer
// has; one taken all the same is passed over.
SystemError beginMaildirMessage(Output& output) {
  const Platform& platform = *output.platform;
  output.returnHeld = false;
  SystemError error = EEXIST;
  for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
    ++output.counter;
    if (!maildirTmpName(output.process, output.counter, output.host, output.tmpName,
                        sizeof output.tmpName))
      return ENAMETOOLONG;
    error = platform.createFile(platform.context, output.tmp, output.tmpName, &output.file);
  }
  strcpy(output.name, output.tmpName);
  return error;
}

SystemError writeToMaildir(Output& output, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    size_t piece = count < kOutputPiece ? count : size_t(kOutputPiece);
    if (SystemError error = roomFor(output, piece + 1))
      return error;
    output.used += unixLineEnds(bytes, piece, output.returnHeld, output.room + output.used);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// The message is whole in tmp/: it takes its name in cur/, never one that
// is taken, and its date.
SystemError endMaildirMessage(Output& output, SystemError failure) {
  const Platform& platform = *output.platform;
  SystemError error = failure;
  if (error == 0)
    error = roomFor(output, 1);
  if (error == 0) {
    output.used += endUnixLineEnds(output.returnHeld, output.room + output.used);
    error = writeRoom(output);
  }
  output.used = 0;
  if (error == 0)
    setDate(output);
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  if (error == 0)
    error = closeError;
  char curName[kOutputNameRoom];
  if (error == 0 && !maildirCurName(output.date, output.process, output.counter, output.host,
                                    platform.colonInNames, curName, sizeof curName))
    error = ENAMETOOLONG;
  if (error == 0)
    error = platform.renameFile(platform.context, output.tmp, output.tmpName, output.cur,
                                curName, false);
  if (error != 0) {
    platform.removeFile(platform.context, output.tmp, output.tmpName);
    return error;
  }
  strcpy(output.name, curName);
  return 0;
}

// The name of the store's mbox with this ending (".mbox", ".deleted.mbox").
bool mboxNameWith(const char* storePath, const char* separators, const char* ending,
                  char (&name)[kOutputNameRoom]) {
  char stem[kOutputNameRoom];
  if (!storeStem(storePath, separators, stem, sizeof stem))
    return false;
  size_t length = strlen(stem);
  size_t endingLength = strlen(ending);
  // Room for the temporary name too: a dot, ten digits, "-99" and ".part".
  if (length + endingLength + 14 + sizeof kPartial > kOutputNameRoom)
    return false;
  memcpy(name, stem, length);
  memcpy(name + length, ending, endingLength + 1);
  return true;
}

// Whether `name` is `mbox` itself, or a temporary name of it:
// STEM.mbox[.anything].part.
bool isMboxName(const char* name, const char* mbox) {
  size_t length = strlen(mbox);
  if (strncmp(name, mbox, length) != 0)
    return false;
  const char* rest = name + length;
  size_t restLength = strlen(rest);
  size_t partLength = sizeof kPartial - 1;
  return restLength == 0 ||
         (restLength >= partLength && strcmp(rest + restLength - partLength, kPartial) == 0 &&
          (restLength == partLength || rest[0] == '.'));
}

// folder/name into `into`, with no second separator after one.
bool joinFolder(const char* folder, const char* name, const char* separators, char* into,
                size_t room) {
  size_t length = strlen(folder);
  bool separator = length > 0 && !strchr(separators, folder[length - 1]);
  int written = snprintf(into, room, "%s%s%s", folder, separator ? "/" : "", name);
  return written >= 0 && static_cast<size_t>(written) < room;
}

}  // namespace

bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom], const char* separators) {
  return mboxNameWith(storePath, separators, ".mbox", name);
}

bool deletedMboxNameFor(const char* storePath, char (&name)[kOutputNameRoom],
                        const char* separators) {
  return mboxNameWith(storePath, separators, ".deleted.mbox", name);
}

bool isNumberedName(const char* name, const char* extension) {
  const char* c = name;
  while (*c >= '0' && *c <= '9')
    ++c;
  return c != name && strcmp(c, extension) == 0;
}

bool isOutputName(const char* name, const char* storePath, const char* separators,
                  OutputFormat format, bool deleted) {
  if (isNumberedName(name, ".txt") || isNumberedName(name, ".eml"))
    return true;
  char mbox[kOutputNameRoom];
  if (mboxNameWith(storePath, separators, ".mbox", mbox) && isMboxName(name, mbox))
    return true;
  if (deleted && (format == kTextFiles || format == kEmlFiles) && strcmp(name, "deleted") == 0)
    return true;
  if (deleted && mboxNameWith(storePath, separators, ".deleted.mbox", mbox) &&
      isMboxName(name, mbox))
    return true;
  char stem[kOutputNameRoom];
  if (format != kMaildir || !storeStem(storePath, separators, stem, sizeof stem))
    return false;
  if (strcmp(name, stem) == 0)
    return true;
  return deleted && strncmp(name, stem, strlen(stem)) == 0 &&
         strcmp(name + strlen(stem), ".deleted") == 0;
}

SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, intptr_t place, const char* storePath,
                        intptr_t store, bool replace, bool forDeleted) {
  output.platform = &platform;
  output.format = format;
  output.folder = folder;
  output.ownFolder[0] = '\0';
  output.parent = place;
  output.place = place;
  output.ownName[0] = '\0';
  output.tmp = -1;
  output.cur = -1;
  output.forDeleted = forDeleted;
  output.made = false;
  output.makeError = 0;
  output.store = store;
  output.replace = replace;
  output.storeTime = store != -1 ? platform.storeModified(platform.context, store) : 0;
  output.room = nullptr;
  output.roomSize = kOutputRoom;
  output.growRefused = false;
  output.used = 0;
  output.file = -1;
  output.name[0] = '\0';
  output.mboxName[0] = '\0';
  output.mboxOpen = false;
  output.afterReturn = false;
  output.headUsed = 0;
  output.headWritten = false;
  output.headCut = false;
  output.dateKnown = false;
  output.date = 0;
  output.returnHeld = false;
  output.process = 0;
  output.counter = 0;
  output.host[0] = '\0';
  output.tmpName[0] = '\0';
  startMboxLines(output.lines);
  // The folder of its own: deleted/ for numbered files, or the Maildir.
  char stem[kOutputNameRoom];
  if (!storeStem(storePath, platform.separators, stem, sizeof stem - 16))
    snprintf(stem, sizeof stem, "store");
  if (format == kMaildir && forDeleted)
    strcat(stem, ".deleted");
  const char* own = format == kMaildir ? stem : forDeleted && format != kMbox ? "deleted" : nullptr;
  if (own) {
    if (!joinFolder(folder, own, platform.separators, output.ownFolder, sizeof output.ownFolder))
      return ENAMETOOLONG;
    output.folder = output.ownFolder;
    snprintf(output.ownName, sizeof output.ownName, "%s", own);
    // Nothing is written into the run's folder itself until its own is had.
    output.place = -1;
  }
  if (format == kMbox &&
      !mboxNameWith(storePath, platform.separators, forDeleted ? ".deleted.mbox" : ".mbox",
                    output.mboxName)) {
    strcpy(output.mboxName, forDeleted ? "store.deleted.mbox" : "store.mbox");
    return ENAMETOOLONG;
  }
  // The deleted messages' place is made when the first of them comes, so
  // that a store without any gets none.
  if (forDeleted || format == kTextFiles || format == kEmlFiles)
    return 0;
  return makePlace(output);
}

SystemError beginMessage(Output& output, int32_t slot) {
  output.afterReturn = false;
  output.headUsed = 0;
  output.headCut = false;
  output.dateKnown = false;
  if (output.forDeleted && !output.made)
    makePlace(output);
  if (output.makeError != 0)
    return output.makeError;
  if (output.format == kMbox) {
    output.headWritten = false;
    startMboxLines(output.lines);
    return output.mboxOpen ? 0 : EBADF;
  }
  if (output.format == kMaildir) {
    if (!haveRoom(output))
      return ENOMEM;
    output.used = 0;
    return beginMaildirMessage(output);
  }
  char name[kFileNameRoom];
  nameFile(slot, name, output.format == kEmlFiles ? ".eml" : ".txt");
  strcpy(output.name, name);
  // The room first: without it no file is begun.
  if (!haveRoom(output))
    return ENOMEM;
  output.used = 0;
  return makeFile(output, output.name);
}

SystemError writeMessage(Output& output, const unsigned char* bytes, size_t count) {
  if (output.format == kMbox)
    return writeToMbox(output, bytes, count);
  if (output.format != kTextFiles && output.headUsed < kHeadRoom)
    keepHead(output, bytes, count);
  else if (output.headUsed == kHeadRoom && count > 0)
    output.headCut = true;
  if (output.format == kMaildir)
    return writeToMaildir(output, bytes, count);
  while (count > 0) {
    size_t largest = output.roomSize == kLargeOutputRoom ? kLargeOutputPiece : kOutputPiece;
    size_t piece = count < largest ? count : largest;
    // Every byte of the piece may be a line feed, taking two in the room.
    if (SystemError error = roomFor(output, 2 * piece))
      return error;
    unsigned char* into = output.room + output.used;
    output.used += output.format == kEmlFiles
                       ? canonicalLineEnds(bytes, piece, output.afterReturn, into)
                       : translateLineEnds(bytes, piece, into);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

SystemError endMessage(Output& output, SystemError failure) {
  if (output.format == kMaildir)
    return endMaildirMessage(output, failure);
  if (output.format != kMbox)
    return endFile(output, failure);
  SystemError error = failure ? failure : endMboxMessage(output);
  if (error != 0)
    output.mboxOpen = false;  // the run writes no more of it
  return error;
}

const char* outputName(const Output& output) {
  return output.format == kMbox ? output.mboxName : output.name;
}

// The mbox takes its name only where a name in the way may be replaced,
// and never that of the store, a folder or what is not a file.
SystemError nameMbox(Output& output) {
  const Platform& platform = *output.platform;
  if (output.replace) {
    SystemError error =
        platform.checkReplace(platform.context, output.store, output.place, output.mboxName);
    if (error != 0)
      return error;
  }
  return platform.renameFile(platform.context, output.place, output.name, output.place,
                             output.mboxName, output.replace);
}

SystemError finishOutput(Output& output, bool keep) {
  const Platform& platform = *output.platform;
  SystemError error = 0;
  if (output.format == kMbox && output.file != -1) {
    if (keep && output.mboxOpen)
      error = writeRoom(output);
    else if (keep)
      error = EIO;  // a message of it failed, and was reported then
    SystemError closeError = platform.closeFile(platform.context, output.file, !keep || error);
    if (error == 0)
      error = closeError;
    if (error == 0 && keep)
      error = nameMbox(output);
    if (error != 0 || !keep)
      platform.removeFile(platform.context, output.place, output.name);
    output.file = -1;
  }
  // The folders the output entered, which the run's own is not.
  if (output.tmp != -1)
    platform.closeFolder(platform.context, output.tmp);
  if (output.cur != -1)
    platform.closeFolder(platform.context, output.cur);
  if (output.ownName[0] && output.place != -1)
    platform.closeFolder(platform.context, output.place);
  output.tmp = -1;
  output.cur = -1;
  output.place = output.ownName[0] ? -1 : output.parent;
  platform.release(platform.context, output.room);
  output.room = nullptr;
  output.roomSize = kOutputRoom;
  output.used = 0;
  return error;
}

}  // namespace msgextract
