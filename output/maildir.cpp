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
#include "output/stem.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

enum { kMaildirHostRoom = 64 };

struct Maildir {
  int32_t slot;                    // of the message being written,
  uint32_t mark;                   // the store's mark,
  char host[256];                  // and this machine's name, escaped
  bool returnHeld;                 // the last piece ended in CR
  intptr_t tmp;                    // its tmp/ and cur/, held; -1 until made
  intptr_t cur;
  char name[kOutputNameRoom];      // its name in the run's folder
};

SystemError startMaildir(Output& output) {
  Maildir& maildir = startWayState<Maildir>(output);
  maildir.tmp = -1;
  maildir.cur = -1;
  const Platform& platform = *output.platform;
  char stem[kOutputNameRoom];
  if (!storeStem(output.storePath, platform.separators, stem, sizeof stem))
    strcpy(stem, "store");
  maildir.mark = maildirStoreMark(stem, output.storeSize);
  char* name = maildir.name;
  if (!maildirNameFor(output.storePath, platform.separators, output.forDeleted, name,
                      sizeof maildir.name))
    strcpy(name, output.forDeleted ? "store.deleted" : "store");
  return nameOwnFolder(output, name);
}

// Its cur/, new/ and tmp/, the run's own folders as the Maildir is, and
// the names' parts that hold for the run. cur/ and tmp/ are held for the
// run; new/ is only made.
SystemError makeMaildirPlace(Output& output) {
  Maildir& maildir = wayState<Maildir>(output);
  const Platform& platform = *output.platform;
  if (!haveRoom(output))
    return ENOMEM;
  if (SystemError error = enterOwnFolder(output, maildir.name))
    return error;
  intptr_t fresh = -1;
  if (SystemError error =
          platform.enterFolder(platform.context, output.held, "cur", true, &maildir.cur))
    return error;
  if (SystemError error = platform.enterFolder(platform.context, output.held, "new", true, &fresh))
    return error;
  platform.closeFolder(platform.context, fresh);
  if (SystemError error =
          platform.enterFolder(platform.context, output.held, "tmp", true, &maildir.tmp))
    return error;
  char host[sizeof maildir.host];
  platform.hostName(platform.context, host, sizeof host);
  // Escaped, a long name could take a file name past what a system
  // allows: it is cut to a quarter of that.
  maildirHost(host, maildir.host, kMaildirHostRoom);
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
  // Made in tmp/: the Maildir's own folder is only where tmp/ and cur/ are.
  intptr_t folder = output.held;
  output.held = maildir.tmp;
  bool leftover = false;
  SystemError error = makeFile(output, output.name, &leftover);
  output.held = folder;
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
  // The time goes on the open file, after its last byte; the rename keeps it.
  int64_t date = messageDateOf(output);
  if (error == 0)
    platform.setFileTime(platform.context, output.file, date);
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  output.file = -1;
  if (error == 0)
    error = closeError;
  char curName[kOutputNameRoom];
  if (error == 0 && !maildirCurName(date, maildir.slot, maildir.mark, maildir.host,
                                    platform.colonInNames, curName, sizeof curName))
    error = ENAMETOOLONG;
  if (error == 0)
    error = platform.renameFile(platform.context, maildir.tmp, output.name, maildir.cur, curName,
                                false);
  if (error == EEXIST) {
    platform.removeFile(platform.context, maildir.tmp, output.name);
    strcpy(output.name, curName);
    ++output.kept;
    return 0;
  }
  if (error != 0) {
    platform.removeFile(platform.context, maildir.tmp, output.name);
    return error;
  }
  strcpy(output.name, curName);
  return 0;
}

bool maildirGoesOn(const Output&) { return true; }

SystemError finishMaildir(Output& output, bool) {
  Maildir& maildir = wayState<Maildir>(output);
  const Platform& platform = *output.platform;
  if (maildir.tmp != -1)
    platform.closeFolder(platform.context, maildir.tmp);
  if (maildir.cur != -1)
    platform.closeFolder(platform.context, maildir.cur);
  maildir.tmp = -1;
  maildir.cur = -1;
  return 0;
}

}  // namespace

const OutputWay kMaildirWay = {
    true, true, false, false, startMaildir, makeMaildirPlace, beginMaildir, writeMaildir,
    endMaildir, maildirGoesOn, nullptr, nullptr, finishMaildir, nullptr,
};

}  // namespace msgextract
