// Numbered files: message N of the store's index goes to a file of its
// own, N.txt (every LF written as CR LF) or N.eml (canonical line ends:
// a lone LF or CR becomes CR LF, a CR LF stays), in the run's folder, or
// in its deleted/ for the messages marked deleted. An .eml file takes the
// message's date as its time, for a mail program that goes by it.
#include <cerrno>
#include <cstring>

#include "output/file_name.h"
#include "output/line_ends.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

struct NumberedFiles {
  bool eml;          // N.eml with canonical line ends, else N.txt
  bool afterReturn;  // .eml: the last byte of the last piece was CR
};

SystemError startNumbered(Output& output) {
  NumberedFiles& files = startWayState<NumberedFiles>(output);
  files.eml = output.format == kEmlFiles;
  files.afterReturn = false;
  if (output.forDeleted)
    return nameOwnFolder(output, "deleted");
  strcpy(output.place, output.folder);
  return 0;
}

// Only the deleted messages have a folder of their own to make.
SystemError makeNumberedPlace(Output& output) {
  return output.forDeleted ? enterOwnFolder(output, "deleted") : 0;
}

SystemError beginNumbered(Output& output, int32_t slot) {
  NumberedFiles& files = wayState<NumberedFiles>(output);
  files.afterReturn = false;
  output.used = 0;
  char name[kFileNameRoom];
  if (files.eml)
    nameFile(slot, name, ".eml");
  else
    nameFile(slot, name, ".txt");
  strcpy(output.name, name);
  return makeFile(output, output.name);
}

SystemError writeNumbered(Output& output, const unsigned char* bytes, size_t count) {
  NumberedFiles& files = wayState<NumberedFiles>(output);
  while (count > 0) {
    size_t largest = output.roomSize == kLargeOutputRoom ? kLargeOutputPiece : kOutputPiece;
    size_t piece = count < largest ? count : largest;
    // Every byte of the piece may be a line feed, taking two in the room.
    if (SystemError error = roomFor(output, 2 * piece, true))
      return error;
    unsigned char* into = output.room + output.used;
    output.used += files.eml ? canonicalLineEnds(bytes, piece, files.afterReturn, into)
                             : translateLineEnds(bytes, piece, into);
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// Closes the file; one that failed is emptied and its name removed. The
// file is one the run made, so its name is ours to remove.
SystemError endNumbered(Output& output, SystemError failure) {
  const Platform& platform = *output.platform;
  SystemError error = failure;
  if (error == 0)
    error = writeRoom(output);
  output.used = 0;
  // The time goes on the open file, after its last byte: by its name once
  // closed it could go on another file. A time that cannot be set loses
  // nothing of the message, and is no failure of it.
  if (error == 0 && wayState<NumberedFiles>(output).eml)
    platform.setFileTime(platform.context, output.file, messageDateOf(output));
  SystemError closeError = platform.closeFile(platform.context, output.file, error != 0);
  output.file = -1;
  if (error == 0)
    error = closeError;
  if (error != 0) {
    platform.removeFile(platform.context, output.held, output.name);
    return error;
  }
  return 0;
}

bool numberedGoesOn(const Output&) { return true; }

SystemError finishNumbered(Output&, bool) { return 0; }

}  // namespace

// Two rows of one way: only an .eml file needs the message's date.
const OutputWay kTextFilesWay = {
    false, false, false, false, startNumbered, makeNumberedPlace, beginNumbered, writeNumbered,
    endNumbered, numberedGoesOn, nullptr, nullptr, finishNumbered, nullptr,
};
const OutputWay kEmlFilesWay = {
    true, false, false, false, startNumbered, makeNumberedPlace, beginNumbered, writeNumbered,
    endNumbered, numberedGoesOn, nullptr, nullptr, finishNumbered, nullptr,
};

}  // namespace msgextract
