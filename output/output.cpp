#include "output/output.h"

#include <cerrno>
#include <cstring>

#include "output/file_name.h"
#include "output/message_date.h"
#include "output/path.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

// The row of each format. A new way out is one more line here.
const OutputWay& wayOutFor(OutputFormat format) {
  switch (format) {
    case kMbox: return kMboxWay;
    case kMaildir: return kMaildirWay;
    case kEmlFiles: return kEmlFilesWay;
    case kImap: return kImapWay;
    case kTextFiles: break;
  }
  return kTextFilesWay;
}

// Keeps the message's first bytes, which its date is read from: the head
// lies apart from the room's text, so that nothing written overwrites it
// however the room grows.
void keepHead(Output& output, const unsigned char* bytes, size_t count) {
  size_t take = kHeadRoom - output.headUsed;
  if (take > count)
    take = count;
  memcpy(output.block + output.headUsed, bytes, take);
  output.headUsed += take;
  output.headTaken = take;
  if (count > take)
    output.headCut = true;
}

// A larger room, for a numbered file that outgrows the small one: had once
// in a run rather than writing a large body out 128 KiB a call. The head
// comes along with the text.
bool growRoom(Output& output) {
  if (output.roomSize == kLargeOutputRoom || output.growRefused)
    return false;
  const Platform& platform = *output.platform;
  auto* grown = static_cast<unsigned char*>(
      platform.allocate(platform.context, kHeadRoom + kLargeOutputRoom));
  if (!grown) {
    output.growRefused = true;
    return false;
  }
  memcpy(grown, output.block, kHeadRoom + output.used);
  platform.release(platform.context, output.block);
  output.block = grown;
  output.room = grown + kHeadRoom;
  output.roomSize = kLargeOutputRoom;
  return true;
}

bool stopAsked(const Output& output) {
  const Platform& platform = *output.platform;
  return platform.interrupted(platform.context) != 0;
}

}  // namespace

// The room is kept from one message to the next: allocating and freeing it
// for each of 100,000 files of 4 KiB took about 2% of the run. A message
// that finds no room fails alone; the next one asks again.
bool haveRoom(Output& output) {
  const Platform& platform = *output.platform;
  if (!output.block) {
    output.block = static_cast<unsigned char*>(
        platform.allocate(platform.context, kHeadRoom + kOutputRoom));
    output.room = output.block ? output.block + kHeadRoom : nullptr;
  }
  return output.block != nullptr;
}

SystemError writeRoom(Output& output) {
  const Platform& platform = *output.platform;
  SystemError error =
      output.used > 0 ? platform.writeFile(platform.context, output.file, output.room, output.used)
                      : 0;
  output.used = 0;
  return error;
}

SystemError roomFor(Output& output, size_t needed, bool mayGrow) {
  if (output.used + needed <= output.roomSize)
    return 0;
  if (mayGrow && growRoom(output) && output.used + needed <= output.roomSize)
    return 0;
  return writeRoom(output);
}

int64_t messageDateOf(Output& output) {
  if (!output.dateKnown) {
    output.date = messageDate(output.block, output.headUsed, output.headCut, output.storeTime);
    output.dateKnown = true;
  }
  return output.date;
}

SystemError makeFile(Output& output, const char* name, bool* replacedOne) {
  const Platform& platform = *output.platform;
  SystemError error = platform.createFile(platform.context, output.held, name, &output.file);
  if (error != EEXIST || !output.replace)
    return error;
  error = platform.checkReplace(platform.context, output.store, output.held, name);
  if (error == 0)
    error = platform.removeFile(platform.context, output.held, name);
  if (error == 0)
    error = platform.createFile(platform.context, output.held, name, &output.file);
  if (error == 0 && replacedOne)
    *replacedOne = true;
  else if (error == 0)
    ++output.replaced;
  return error;
}

SystemError nameOwnFolder(Output& output, const char* name) {
  if (!joinPath(output.folder, name, output.platform->separators, output.ownFolder,
                sizeof output.ownFolder))
    return ENAMETOOLONG;
  output.folder = output.ownFolder;
  output.held = -1;
  strcpy(output.place, output.folder);
  return 0;
}

SystemError enterOwnFolder(Output& output, const char* name) {
  const Platform& platform = *output.platform;
  SystemError error = platform.enterFolder(platform.context, output.parent, name, true,
                                           &output.held);
  output.ownHeld = error == 0;
  return error;
}

SystemError makeFreeFile(Output& output, bool (*nameFor)(Output& output, int tries, char* name),
                         char* name) {
  const Platform& platform = *output.platform;
  SystemError error = EEXIST;
  for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
    if (!nameFor(output, tries, name))
      return ENAMETOOLONG;
    error = platform.createFile(platform.context, output.held, name, &output.file);
  }
  return error;
}

SystemError startOutput(Output& output, const Platform& platform, OutputFormat format,
                        const char* folder, intptr_t held, const char* storePath,
                        intptr_t store, bool replace, bool forDeleted, uint64_t storeSize,
                        ImapSession* imap, const char* imapFolder) {
  output.platform = &platform;
  output.way = &wayOutFor(format);
  output.format = format;
  output.folder = folder;
  output.parent = held;
  output.held = held;
  output.ownHeld = false;
  output.ownFolder[0] = '\0';
  output.place[0] = '\0';
  output.storePath = storePath;
  output.forDeleted = forDeleted;
  output.made = false;
  output.makeError = 0;
  output.store = store;
  output.replace = replace;
  output.storeTime = store != -1 ? platform.storeModified(platform.context, store) : 0;
  output.storeSize = storeSize;
  output.replaced = 0;
  output.kept = 0;
  output.leftovers = 0;
  output.block = nullptr;
  output.room = nullptr;
  output.roomSize = kOutputRoom;
  output.growRefused = false;
  output.used = 0;
  output.file = -1;
  output.name[0] = '\0';
  output.headUsed = 0;
  output.headTaken = 0;
  output.headCut = false;
  output.date = 0;
  output.dateKnown = false;
  output.measuring = false;
  output.messageCut = false;
  output.imap = imap;
  output.imapFolder = imapFolder;
  if (SystemError error = output.way->start(output))
    return error;
  // The deleted messages' place is made when the first of them comes, so
  // that a store without any gets none.
  if (forDeleted)
    return 0;
  output.made = true;
  output.makeError = output.way->makePlace(output);
  return output.makeError;
}

SystemError beginMessage(Output& output, int32_t slot) {
  output.headUsed = 0;
  output.headTaken = 0;
  output.headCut = false;
  output.dateKnown = false;
  output.measuring = output.way->measuresFirst;
  if (!output.made) {
    output.made = true;
    output.makeError = output.way->makePlace(output);
  }
  if (output.makeError != 0)
    return output.makeError;
  if (stopAsked(output))
    return kInterrupted;
  // The room first: without it no file is begun.
  if (!haveRoom(output))
    return ENOMEM;
  return output.way->begin(output, slot);
}

SystemError writeMessage(Output& output, const unsigned char* bytes, size_t count) {
  // An interrupt ends a large message within a piece: the way out then
  // removes what it began.
  if (stopAsked(output))
    return kInterrupted;
  // A message handed over twice has its head kept on the first pass.
  if (output.way->keepsHead && (output.measuring || !output.way->measuresFirst))
    keepHead(output, bytes, count);
  return output.way->write(output, bytes, count);
}

SystemError endMessage(Output& output, SystemError failure) {
  return output.way->end(output, failure);
}

bool measuresFirst(const Output& output) { return output.way->measuresFirst; }

SystemError measuredMessage(Output& output, SystemError failure) {
  output.measuring = false;
  if (failure != 0)
    return failure;
  if (stopAsked(output))
    return kInterrupted;
  return output.way->measured(output);
}

const char* failureReason(const Output& output, SystemError error) {
  const char* reason = output.way->reason ? output.way->reason(output, error) : nullptr;
  const Platform& platform = *output.platform;
  return reason ? reason : platform.describeError(platform.context, error);
}

bool takeLateOutcome(Output& output, bool wait, LateOutcome* outcome) {
  return output.way->lateOutcome && output.way->lateOutcome(output, wait, outcome);
}

bool outputGoesOn(const Output& output) { return output.way->goesOn(output); }

bool messagesInPlace(const Output& output) { return output.way->messagesInPlace; }

bool isOneFile(const Output& output) { return output.way->oneFile; }

const char* outputName(const Output& output) { return output.place; }

bool messagePath(const Output& output, int32_t slot, char* into, size_t room) {
  if (output.way->messagesInPlace) {
    size_t length = strlen(output.place);
    if (length >= room)
      return false;
    memcpy(into, output.place, length + 1);
    return true;
  }
  char name[kFileNameRoom];
  if (output.format == kEmlFiles)
    nameFile(slot, name, ".eml");
  else
    nameFile(slot, name, ".txt");
  return joinPath(output.folder, name, output.platform->separators, into, room);
}

SystemError finishOutput(Output& output, bool keep) {
  const Platform& platform = *output.platform;
  SystemError error = output.way->finish(output, keep);
  if (output.ownHeld)
    platform.closeFolder(platform.context, output.held);
  output.ownHeld = false;
  output.held = output.parent;
  platform.release(platform.context, output.block);
  output.block = nullptr;
  output.room = nullptr;
  output.roomSize = kOutputRoom;
  output.used = 0;
  return error;
}

}  // namespace msgextract
