// The Maildir: the folder STEM/ (STEM.deleted/ for the messages marked
// deleted) with cur/, new/ and tmp/. Each message is written into tmp/
// under a name no other writer has, and when it is whole takes its name in
// cur/ (maildir_name.h), seen, with the message's date in its name and as
// its time. Its lines end in LF: a CR LF becomes LF, every other byte stays.
#include <cerrno>
#include <cstring>

#include "output/line_ends.h"
#include "output/maildir_name.h"
#include "output/path.h"
#include "output/stem.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

struct Maildir {
  uint32_t process;                // the names' process number,
  uint32_t counter;                // a count of its messages,
  char host[256];                  // and this machine's name
  bool returnHeld;                 // the last piece ended in CR
};

SystemError startMaildir(Output& output) {
  startWayState<Maildir>(output);
  const Platform& platform = *output.platform;
  char stem[kOutputNameRoom];
  if (!storeStem(output.storePath, platform.separators, stem, sizeof stem - 16))
    strcpy(stem, "store");
  if (output.forDeleted)
    strcat(stem, ".deleted");
  if (!joinPath(output.folder, stem, platform.separators, output.ownFolder,
                sizeof output.ownFolder))
    return ENAMETOOLONG;
  output.folder = output.ownFolder;
  strcpy(output.place, output.folder);
  return 0;
}

// Its cur/, new/ and tmp/, and the names' parts that hold for the run.
SystemError makeMaildirPlace(Output& output) {
  Maildir& maildir = wayState<Maildir>(output);
  const Platform& platform = *output.platform;
  if (!haveRoom(output))
    return ENOMEM;
  static const char* const kParts[] = {"cur", "new", "tmp"};
  for (const char* part : kParts) {
    char path[kOutputFolderRoom + 8];
    if (!joinPath(output.folder, part, platform.separators, path, sizeof path))
      return ENAMETOOLONG;
    if (SystemError error = platform.makeFolder(platform.context, path))
      return error;
  }
  char host[sizeof maildir.host];
  platform.hostName(platform.context, host, sizeof host);
  maildirHost(host, maildir.host, sizeof maildir.host);
  maildir.process = platform.processNumber(platform.context);
  return 0;
}

bool tmpName(Output& output, int, char* name) {
  Maildir& maildir = wayState<Maildir>(output);
  ++maildir.counter;
  return maildirTmpName(maildir.process, maildir.counter, maildir.host, name, kOutputNameRoom);
}

// A message is begun under tmp/, under a name no other writer has; one
// taken all the same is passed over.
SystemError beginMaildir(Output& output, int32_t) {
  wayState<Maildir>(output).returnHeld = false;
  output.used = 0;
  return makeFreeFile(output, tmpName, output.name);
}

SystemError writeMaildir(Output& output, const unsigned char* bytes, size_t count) {
  Maildir& maildir = wayState<Maildir>(output);
  while (count > 0) {
    size_t piece = count < kOutputPiece ? count : size_t(kOutputPiece);
    // A CR held over from the last piece may come out before this one.
    if (SystemError error = roomFor(output, piece + 1))
      return error;
    output.used += unixLineEnds(bytes, piece, maildir.returnHeld, output.room + output.used);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// The message is whole in tmp/: it takes its name in cur/, never one that
// is taken, and its date.
SystemError endMaildir(Output& output, SystemError failure) {
  Maildir& maildir = wayState<Maildir>(output);
  const Platform& platform = *output.platform;
  SystemError error = failure;
  if (error == 0)
    error = roomFor(output, 1);
  if (error == 0) {
    output.used += endUnixLineEnds(maildir.returnHeld, output.room + output.used);
    error = writeRoom(output);
  }
  output.used = 0;
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  output.file = -1;
  if (error == 0)
    error = closeError;
  int64_t date = messageDateOf(output);
  char curName[kOutputNameRoom];
  if (error == 0 && !maildirCurName(date, maildir.process, maildir.counter, maildir.host,
                                    platform.colonInNames, curName, sizeof curName))
    error = ENAMETOOLONG;
  if (error == 0)
    error = platform.renameFile(platform.context, output.folder, output.name, curName, false);
  if (error != 0) {
    platform.removeFile(platform.context, output.folder, output.name);
    return error;
  }
  strcpy(output.name, curName);
  platform.setFileTime(platform.context, output.folder, curName, date);
  return 0;
}

bool maildirGoesOn(const Output&) { return true; }

SystemError finishMaildir(Output&, bool) { return 0; }

}  // namespace

const OutputWay kMaildirWay = {
    true, true, false, startMaildir, makeMaildirPlace, beginMaildir, writeMaildir, endMaildir,
    maildirGoesOn, finishMaildir,
};

}  // namespace msgextract
