// The mbox: one file for the whole store, STEM.mbox (or STEM.deleted.mbox
// for the messages marked deleted), each message after its separator line
// ("From ADDRESS DATE"), with LF line ends and its "From " lines quoted
// (mbox_lines.h). The separator is made from the message's head, so the
// head is held back until the message is known to go on past it, or ends.
// The mbox is written under a temporary name and takes its own only when
// the run has written all of it, so that nothing half-written is ever left
// under its name. Its room never grows: what it holds must reach the disk
// within a message or two, so that a disk that fills is found within the
// message that filled it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/mbox_lines.h"
#include "output/output_names.h"
#include "output/path.h"
#include "output/separator.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

struct Mbox {
  char name[kOutputNameRoom];   // the name it takes at the end
  bool open;                    // its temporary file is there and sound
  bool headWritten;             // the message's separator and head are out
  uint32_t process;             // for its temporary name
  MboxLines lines;
};

SystemError startMbox(Output& output) {
  Mbox& mbox = startWayState<Mbox>(output);
  const Platform& platform = *output.platform;
  bool named = output.forDeleted
                   ? deletedMboxNameFor(output.storePath, mbox.name, platform.separators)
                   : mboxNameFor(output.storePath, mbox.name, platform.separators);
  if (!named)
    strcpy(mbox.name, output.forDeleted ? "store.deleted.mbox" : "store.mbox");
  joinPath(output.folder, mbox.name, platform.separators, output.place, sizeof output.place);
  return named ? 0 : ENAMETOOLONG;
}

// The temporary name: the mbox's own, the process's number and ".part", so
// that two runs never share one; a name that is taken all the same (a file
// left by a run that was stopped) is never used, and the next is tried.
bool partName(Output& output, int tries, char* name) {
  const Mbox& mbox = wayState<Mbox>(output);
  int written;
  if (tries == 0)
    written = snprintf(name, kOutputNameRoom, "%s.%lu%s", mbox.name,
                       static_cast<unsigned long>(mbox.process), kPartialEnding);
  else
    written = snprintf(name, kOutputNameRoom, "%s.%lu-%d%s", mbox.name,
                       static_cast<unsigned long>(mbox.process), tries, kPartialEnding);
  return written > 0 && written < kOutputNameRoom;
}

// The temporary files that runs of this store left when they were
// stopped, a few names at a time: only this command makes such names.
struct Leftovers {
  const char* mbox;
  char names[8][kOutputNameRoom];
  int count;
};

bool lookForLeftover(void* state, const char* name) {
  Leftovers& leftovers = *static_cast<Leftovers*>(state);
  if (isPartialName(name, leftovers.mbox))
    strcpy(leftovers.names[leftovers.count++], name);
  return leftovers.count < 8;
}

void removeLeftovers(Output& output) {
  const Platform& platform = *output.platform;
  Leftovers leftovers;
  leftovers.mbox = wayState<Mbox>(output).name;
  do {
    leftovers.count = 0;
    if (platform.listFolder(platform.context, output.held, lookForLeftover, &leftovers) != 0)
      return;
    for (int i = 0; i < leftovers.count; ++i) {
      if (platform.checkReplace(platform.context, output.store, output.held,
                                leftovers.names[i]) != 0 ||
          platform.removeFile(platform.context, output.held, leftovers.names[i]) != 0)
        return;
      ++output.leftovers;
    }
  } while (leftovers.count == 8);
}

SystemError makeMboxPlace(Output& output) {
  Mbox& mbox = wayState<Mbox>(output);
  const Platform& platform = *output.platform;
  if (!haveRoom(output))
    return ENOMEM;
  if (output.replace)
    removeLeftovers(output);
  mbox.process = platform.processNumber(platform.context);
  SystemError error = makeFreeFile(output, partName, output.name);
  mbox.open = error == 0;
  return error;
}

SystemError beginMbox(Output& output, int32_t) {
  Mbox& mbox = wayState<Mbox>(output);
  mbox.headWritten = false;
  startMboxLines(mbox.lines);
  return mbox.open ? 0 : EBADF;
}

SystemError writeMboxLines(Output& output, const unsigned char* bytes, size_t count) {
  Mbox& mbox = wayState<Mbox>(output);
  while (count > 0) {
    size_t piece = count < kOutputPiece ? count : size_t(kOutputPiece);
    if (SystemError error = roomFor(output, mboxRoomFor(piece)))
      return error;
    output.used += mboxLines(mbox.lines, bytes, piece, output.room + output.used);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// The separator, from the head held back, then the head itself.
SystemError writeHead(Output& output) {
  wayState<Mbox>(output).headWritten = true;
  char line[kSeparatorRoom];
  size_t length = separatorLine(output.block, output.headUsed, output.headCut,
                                messageDateOf(output), line);
  if (SystemError error = roomFor(output, length))
    return error;
  memcpy(output.room + output.used, line, length);
  output.used += length;
  return writeMboxLines(output, output.block, output.headUsed);
}

SystemError writeMbox(Output& output, const unsigned char* bytes, size_t count) {
  if (!wayState<Mbox>(output).headWritten) {
    // The head took the piece's first bytes; it goes out once the message
    // is known to go on past it.
    if (!output.headCut)
      return 0;
    if (SystemError error = writeHead(output))
      return error;
    bytes += output.headTaken;
    count -= output.headTaken;
  }
  return writeMboxLines(output, bytes, count);
}

SystemError endMbox(Output& output, SystemError failure) {
  Mbox& mbox = wayState<Mbox>(output);
  SystemError error = failure;
  if (error == 0 && !mbox.headWritten)
    error = writeHead(output);
  if (error == 0)
    error = roomFor(output, kMboxEndRoom);
  if (error == 0) {
    output.used += endMboxLines(mbox.lines, output.room + output.used);
  }
  if (error != 0)
    mbox.open = false;  // the run writes no more of it
  return error;
}

bool mboxGoesOn(const Output& output) { return wayState<Mbox>(output).open; }

// The mbox takes its name only where a name in the way may be replaced,
// and never that of the store, a folder or what is not a file.
SystemError nameMbox(Output& output) {
  const Platform& platform = *output.platform;
  const Mbox& mbox = wayState<Mbox>(output);
  if (output.replace) {
    SystemError error =
        platform.checkReplace(platform.context, output.store, output.held, mbox.name);
    if (error != 0)
      return error;
    if (platform.nameExists(platform.context, output.held, mbox.name))
      ++output.replaced;
  }
  return platform.renameFile(platform.context, output.held, output.name, output.held, mbox.name,
                             output.replace);
}

SystemError finishMbox(Output& output, bool keep) {
  Mbox& mbox = wayState<Mbox>(output);
  const Platform& platform = *output.platform;
  if (output.file == -1)
    return 0;
  SystemError error = 0;
  if (keep && mbox.open)
    error = writeRoom(output);
  else if (keep)
    error = EIO;  // a message of it failed, and was reported then
  SystemError closeError = platform.closeFile(platform.context, output.file, !keep || error);
  if (error == 0)
    error = closeError;
  if (error == 0 && keep)
    error = nameMbox(output);
  if (error != 0 || !keep)
    platform.removeFile(platform.context, output.held, output.name);
  output.file = -1;
  return error;
}

}  // namespace

const OutputWay kMboxWay = {
    true, true, true, false, startMbox, makeMboxPlace, beginMbox, writeMbox, endMbox, mboxGoesOn,
    nullptr, nullptr, finishMbox, nullptr,
};

}  // namespace msgextract
