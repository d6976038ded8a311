// A way out: one row of operations that a file of output/ fills for its
// own kind of output (numbered_files.cpp, mbox.cpp, maildir.cpp), as each
// platform fills platform/platform.h. The shared part (output.cpp) calls
// them; the run never sees them. A new way out is a new file with its row,
// and one line in wayOutFor (output.cpp) that picks it for its format.
//
// Beside the row, what the ways share: the room and its writing, making a
// file that is the run's own, and taking the next free name.
#ifndef MSGEXTRACT_OUTPUT_WAY_OUT_H
#define MSGEXTRACT_OUTPUT_WAY_OUT_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "output/output.h"

namespace msgextract {

struct OutputWay {
  bool keepsHead;       // the message's first bytes are kept (for its date)
  bool messagesInPlace; // one place (a file or a folder) holds every message
  bool oneFile;         // that place is one file, which fails as a whole
  // The message is handed over twice: first only counted (output.measuring),
  // then written; a mail server must be told a message's size before its
  // bytes, and the store is read twice rather than the message held.
  bool measuresFirst;
  // Sets up the way's state and names its place, output.place: the path
  // that lines name when the output fails as a whole (the mbox, the
  // Maildir, the numbered files' folder), and output.folder when it has a
  // folder of its own; no file yet.
  SystemError (*start)(Output& output);
  // Makes the place that messages go into: the mbox's temporary file, the
  // Maildir, the deleted messages' folder. Called at the start, or for the
  // deleted messages' output when the first of them comes.
  SystemError (*makePlace)(Output& output);
  SystemError (*begin)(Output& output, int32_t slot);
  // The piece's bytes, after the shared part has kept what the head takes.
  SystemError (*write)(Output& output, const unsigned char* bytes, size_t count);
  SystemError (*end)(Output& output, SystemError failure);
  bool (*goesOn)(const Output& output);
  // Between the two passes of measuresFirst: the message is counted and
  // its head kept; kAlreadyThere skips it. Null for the other ways.
  SystemError (*measured)(Output& output);
  // The reason a line gives for one of the way's own failures, or null
  // for the platform's description of the error.
  const char* (*reason)(const Output& output, SystemError error);
  // The last word: the place takes its name when `keep` is set, else goes.
  SystemError (*finish)(Output& output, bool keep);
  // A way that sends a message on before the ones before it are answered
  // (a mail server's pipelined APPENDs) hands over the outcome of one that
  // failed after its end, else returns false; with `wait`, it first waits
  // for every answer owed. Null for the ways whose messages end whole.
  bool (*lateOutcome)(Output& output, bool wait, LateOutcome* outcome);
};

extern const OutputWay kTextFilesWay;
extern const OutputWay kEmlFilesWay;
extern const OutputWay kMboxWay;
extern const OutputWay kMaildirWay;
extern const OutputWay kImapWay;

// The way's own state, made in output.state by its start.
template <typename State>
State& wayState(Output& output) {
  static_assert(sizeof(State) <= kWayStateRoom, "a way's state fits its room");
  return *std::launder(reinterpret_cast<State*>(output.state));
}
template <typename State>
const State& wayState(const Output& output) {
  return *std::launder(reinterpret_cast<const State*>(output.state));
}
template <typename State>
State& startWayState(Output& output) {
  static_assert(sizeof(State) <= kWayStateRoom, "a way's state fits its room");
  return *new (output.state) State();
}

// The room, had once for the run: false when it cannot be.
bool haveRoom(Output& output);
// Makes room for `needed` more bytes of text, writing out what the room
// holds; a numbered file may grow it (`mayGrow`) rather than write it out.
SystemError roomFor(Output& output, size_t needed, bool mayGrow = false);
// Writes the room's text to output.file.
SystemError writeRoom(Output& output);
// The message's date, from its head, worked out once.
int64_t messageDateOf(Output& output);

// Names the folder of the output's own (deleted/, a Maildir) below the
// run's folder: `name` there becomes output.folder and the place lines
// name; nothing goes into the run's folder itself. ENAMETOOLONG when the
// path does not fit.
SystemError nameOwnFolder(Output& output, const char* name);

// Makes the folder `name` in the run's folder and holds it as the one the
// output's files go into. It is entered without following a link: one put
// there would lead the files anywhere.
SystemError enterOwnFolder(Output& output, const char* name);

// Makes the file `name` in the output's folder, new, as output.file. A name
// in the way is removed first where the run may replace files, unless it is
// the store, a folder or something other than a file: nothing is ever
// written through a name that was there. A file replaced is counted in
// output.replaced, or told in *replacedOne when it is given.
SystemError makeFile(Output& output, const char* name, bool* replacedOne = nullptr);

// Makes a file under the first name that nameFor gives (for try 0, 1, …)
// that no file has yet, as output.file, and leaves that name in `name`;
// a name taken is passed over, never replaced. nameFor returns false when
// its name does not fit.
SystemError makeFreeFile(Output& output, bool (*nameFor)(Output& output, int tries, char* name),
                         char* name);

}  // namespace msgextract

#endif
