#include "extraction/command_line.h"

#include <cstring>

#include "extraction/report.h"
#include "extraction/run.h"

#ifndef MSGEXTRACT_VERSION
#error "MSGEXTRACT_VERSION must be defined by the build (the project's version)"
#endif

namespace msgextract {
namespace {

// Both systems print exactly these bytes: line feeds alone, as a console
// shows them right and as the other lines the command writes end.
const char kHelp[] =
    "usage: msgextract STORE\n"
    "       msgextract --eml | --mbox STORE\n"
    "       msgextract --help | --version\n"
    "\n"
    "Writes the body of every distinct message in the message store STORE\n"
    "to 0.txt, 1.txt, ... in the current directory, each line feed as CR LF,\n"
    "with the percentage done on standard output. One store per run: a\n"
    "further argument is named on standard error and not read. --help and\n"
    "--version count only as the first argument: a store of either name is\n"
    "given as ./--help or ./--version.\n"
    "\n"
    "  --eml   one file per message, 0.eml, 1.eml, ..., with CR LF line ends:\n"
    "          a mail program opens each, or imports them by drag and drop\n"
    "  --mbox  one file for the whole store, STEM.mbox (inbox.store gives\n"
    "          inbox.mbox), which every mail program imports\n"
    "\n"
    "Manual: man msgextract (msgextract.txt in the Windows package).\n";

const char kVersion[] = "msgextract " MSGEXTRACT_VERSION "\nLicence: MIT\n";

const char kUsage[] = "usage: msgextract STORE\n";

const char kBothFormats[] = "msgextract: --eml and --mbox cannot be used together\n";

const char kNotRead[] = "not read: one store per run (see EXAMPLES in the manual)";

}  // namespace

int runCommandLine(const Platform& platform, int argc, const char* const* argv) {
  if (argc < 2) {
    platform.writeError(platform.context, kUsage, sizeof kUsage - 1);
    return 2;
  }
  // Only the first argument can be an option, so that every store stays
  // reachable: one named --help is given as ./--help.
  if (strcmp(argv[1], "--help") == 0) {
    platform.writeOutput(platform.context, kHelp, sizeof kHelp - 1);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    platform.writeOutput(platform.context, kVersion, sizeof kVersion - 1);
    return 0;
  }
  // The format, before the store.
  RunOptions options;
  int store = 1;
  bool eml = false, mbox = false;
  for (; store < argc; ++store) {
    if (strcmp(argv[store], "--eml") == 0)
      eml = true;
    else if (strcmp(argv[store], "--mbox") == 0)
      mbox = true;
    else
      break;
  }
  if (eml && mbox) {
    platform.writeError(platform.context, kBothFormats, sizeof kBothFormats - 1);
    return 2;
  }
  if (store == argc) {
    platform.writeError(platform.context, kUsage, sizeof kUsage - 1);
    return 2;
  }
  options.format = eml ? kEmlFiles : mbox ? kMbox : kTextFiles;
  // A caller may rely on further arguments being ignored, but a user who
  // named two stores must not take the silence for both being extracted.
  // Said first, so that the lines stand above the run's own.
  for (int i = store + 1; i < argc; ++i)
    report(platform, argv[i], kNotRead);
  return runExtraction(platform, argv[store], options);
}

}  // namespace msgextract
