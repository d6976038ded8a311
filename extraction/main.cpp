// msgextract STORE: writes the body of every distinct message in the store
// to N.txt in the current directory, showing progress on standard output.
#include "extraction/command_line.h"
#include "platform/entry.h"
#include "platform/platform.h"

int msgextract::commandMain(int argc, char** argv) {
  msgextract::Platform platform = msgextract::systemPlatform();
  int status = msgextract::runCommandLine(platform, argc, argv);
  msgextract::releasePlatform(platform);
  return status;
}
