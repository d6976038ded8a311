// The command line: the store to extract, or --help or --version in its
// place. Both entry points (main, and wmain on Windows once it has turned
// its arguments into UTF-8) hand their arguments here.
#ifndef MSGEXTRACT_EXTRACTION_COMMAND_LINE_H
#define MSGEXTRACT_EXTRACTION_COMMAND_LINE_H

#include "platform/platform.h"

namespace msgextract {

// Runs the command for argv[0..argc), the arguments in UTF-8, and returns
// its exit status: 2 without an argument (a usage line on standard error);
// 0 for --help or --version as the first argument, which print to standard
// output; otherwise the extraction of the first argument's store. Every
// further argument is named on standard error as not read, before the
// extraction, and leaves the status as the extraction makes it.
int runCommandLine(const Platform& platform, int argc, const char* const* argv);

}  // namespace msgextract

#endif
