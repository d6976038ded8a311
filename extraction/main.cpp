// msgextract STORE: writes the body of every distinct message in the store
// to N.txt in the current directory, showing progress on standard output.
#include "extraction/run.h"
#include "platform/entry.h"
#include "platform/platform.h"

int msgextract::commandMain(int argc, char** argv) {
  msgextract::Platform platform = msgextract::systemPlatform();
  if (argc < 2) {
    static const char usage[] = "usage: msgextract STORE\n";
    platform.writeError(platform.context, usage, sizeof usage - 1);
    msgextract::releasePlatform(platform);
    return 2;
  }
  // Further arguments are ignored.
  int status = msgextract::runExtraction(platform, argv[1]);
  msgextract::releasePlatform(platform);
  return status;
}
