// The command line: the options, then the stores to extract. Both entry
// points (main, and wmain on Windows once it has turned its arguments into
// UTF-8) hand their arguments here.
#ifndef MSGEXTRACT_EXTRACTION_COMMAND_LINE_H
#define MSGEXTRACT_EXTRACTION_COMMAND_LINE_H

#include "platform/platform.h"

namespace msgextract {

// Runs the command for argv[0..argc), the arguments in UTF-8, and returns
// its exit status (run.h): 2 for a usage error (a line on standard error);
// 0 for --help or --version, which print to standard output; otherwise
// the extraction's. Without -d the first store is read into the current
// folder and each further one is named as not read (status 1 at least);
// with -d every store is read, into DIR itself when it is the only one,
// else into DIR/STEM of its own.
int runCommandLine(const Platform& platform, int argc, const char* const* argv);

}  // namespace msgextract

#endif
