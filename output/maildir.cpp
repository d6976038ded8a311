// The Maildir: the folder STEM/ (STEM.deleted/ for the messages marked
// deleted) with cur/, new/ and tmp/. Each message is written into tmp/
// under a name no other writer has, and when it is whole takes its name in
// cur/ (maildir_name.h), seen, with the message's date in its name and as
// its time. Its lines end in LF: a CR LF becomes LF, every other byte stays.
#include <cerrno>
#include <cstring>

#include "output/line_ends.h"
#include "output/maildir_name.h"
#include "output/output_names.h"
#include "output/path.h"
#include "output/stem.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

struct Maildir {
  int32_t slot;                    // of the message being written,
  uint32_t mark;                   // the store's mark,
  char host[256];                  // and this machine's name
  bool returnHeld;                 // the last piece ended in CR
};

SystemError startMaildir(Output& output) {
  Maildir& maildir = startWayState<Maildir>(output);
  const Platform& platform = *output.platform;
  char stem[kOutputNameRoom];
  if (!storeStem(output.storePath, platform.separators, stem, sizeof stem))
    strcpy(stem, "store");
  maildir.mark = maildirStoreMark(stem, output.storeSize);
  char name[kOutputNameRoom];
  if (!maildirNameFor(output.storePath, platform.separators, output.forDeleted, name,
                      sizeof name))
    strcpy(name, output.forDeleted ? "store.deleted" : "store");
  if (!joinPath(output.folder, name, platform.separators, output.ownFolder,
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
  return 0;
}

// A message is begun under tmp/, under its own name: one there already is
// what a run of the same store left when it was stopped, replaced where
// the run may replace files.
SystemError beginMaildir(Output& output, int32_t slot) {
  Maildir& maildir = wayState<Maildir>(output);
  maildir.returnHeld = false;
  maildir.slot = slot;
  output.used = 0;
  if (!maildirTmpName(slot, maildir.mark, maildir.host, output.name, sizeof output.name))
    return ENAMETOOLONG;
  bool leftover = false;
  SystemError error = makeFile(output, output.name, &leftover);
  if (leftover)
    ++output.leftovers;
  return error;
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

// The message is whole in tmp/: it takes its name in cur/, and its date.
// A name there already is this message's, whole, from an earlier run of the
// same store: it is kept, and no second copy is made. Nothing is ever
// renamed over a file in cur/.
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
  if (error == 0 && !maildirCurName(date, maildir.slot, maildir.mark, maildir.host,
                                    platform.colonInNames, curName, sizeof curName))
    error = ENAMETOOLONG;
  if (error == 0)
    error = platform.renameFile(platform.context, output.folder, output.name, curName, false);
  if (error == EEXIST) {
    platform.removeFile(platform.context, output.folder, output.name);
    strcpy(output.name, curName);
    ++output.kept;
    return 0;
  }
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
    true, true, false, false, startMaildir, makeMaildirPlace, beginMaildir, writeMaildir,
    endMaildir, maildirGoesOn, nullptr, nullptr, finishMaildir,
};

}  // namespace msgextract
