#include "output/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/file_name.h"
#include "output/line_ends.h"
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

unsigned char* head(Output& output) { return output.room + kOutputRoom; }

SystemError writeRoom(Output& output) {
  const Platform& platform = *output.platform;
  SystemError error =
      output.used > 0 ? platform.writeFile(platform.context, output.file, output.room, output.used)
                      : 0;
  output.used = 0;
  return error;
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
  size_t length = separatorLine(
      head(output), output.headUsed, cut,
      messageDate(head(output), output.headUsed, cut, output.storeTime), line);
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

// Closes a numbered file; one that failed is emptied and its name removed.
// The file is one the run made, so its name is ours to remove.
SystemError endFile(Output& output, SystemError failure) {
  const Platform& platform = *output.platform;
  SystemError error = failure;
  if (error == 0)
    error = writeRoom(output);
  output.used = 0;
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  if (error == 0)
    error = closeError;
  if (error != 0)
    platform.removeFile(platform.context, output.folder, output.name);
  return error;
}

// Makes the file `name` new. A name in the way is removed first where the
// run may replace files, unless it is the store, a folder or something
// other than a file: nothing is ever written through a name that was there.
SystemError makeFile(Output& output, const char* name) {
  const Platform& platform = *output.platform;
  SystemError error = platform.createFile(platform.context, output.folder, name, &output.file);
  if (error != EEXIST || !output.replace)
    return error;
  error = platform.checkReplace(platform.context, output.store, output.folder, name);
  if (error == 0)
    error = platform.removeFile(platform.context, output.folder, name);
  if (error == 0)
    error = platform.createFile(platform.context, output.folder, name, &output.file);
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
    error = platform.createFile(platform.context, output.folder, output.name, &output.file);
  }
  return error;
}

}  // namespace

bool mboxNameFor(const char* storePath, char (&name)[kOutputNameRoom], const char* separators) {
  char stem[kOutputNameRoom];
  if (!storeStem(storePath, separators, stem, sizeof stem))
    return false;
  size_t length = strlen(stem);
  // Room for the temporary name too: a dot, ten digits, "-99" and ".part".
  if (length + sizeof ".mbox" + 14 + sizeof kPartial > kOutputNameRoom)
    return false;
  memcpy(name, stem, length);
  memcpy(name + length, ".mbox", sizeof ".mbox");
  return true;
}

bool isOutputName(const char* name, const char* mboxName) {
  const char* c = name;
  while (*c >= '0' && *c <= '9')
    ++c;
  if (c != name && (strcmp(c, ".txt") == 0 || strcmp(c, ".eml") == 0))
    return true;
  if (!mboxName || !*mboxName)
    return false;
  size_t length = strlen(mboxName);
  if (strncmp(name, mboxName, length) != 0)
    return false;
  // STEM.mbox itself, or a temporary name of it: STEM.mbox[.anything].part
  const char* rest = name + length;
  size_t restLength = strlen(rest);
  size_t partLength = sizeof kPartial - 1;
  return restLength == 0 ||
         (restLength >= partLength && strcmp(rest + restLength - partLength, kPartial) == 0 &&
          (restLength == partLength || rest[0] == '.'));
}

SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, const char* storePath, intptr_t store,
                        bool replace) {
  output.platform = &platform;
  output.format = format;
  output.folder = folder;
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
  startMboxLines(output.lines);
  if (format != kMbox)
    return 0;
  if (!mboxNameFor(storePath, output.mboxName, platform.separators)) {
    strcpy(output.mboxName, "store.mbox");
    return ENAMETOOLONG;
  }
  if (!haveRoom(output))
    return ENOMEM;
  if (SystemError error = makeMboxPart(output))
    return error;
  output.mboxOpen = true;
  return 0;
}

SystemError beginMessage(Output& output, int32_t slot) {
  output.afterReturn = false;
  if (output.format == kMbox) {
    output.headUsed = 0;
    output.headWritten = false;
    startMboxLines(output.lines);
    return output.mboxOpen ? 0 : EBADF;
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
        platform.checkReplace(platform.context, output.store, output.folder, output.mboxName);
    if (error != 0)
      return error;
  }
  return platform.renameFile(platform.context, output.folder, output.name, output.mboxName,
                             output.replace);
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
      platform.removeFile(platform.context, output.folder, output.name);
    output.file = -1;
  }
  platform.release(platform.context, output.room);
  output.room = nullptr;
  output.roomSize = kOutputRoom;
  output.used = 0;
  return error;
}

}  // namespace msgextract
