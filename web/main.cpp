// The page's entry point: the worker puts the chosen File in place, then
// calls extractStore with its name, as the command is called with the
// store's path, and gets the command's exit status back.
#include <emscripten/emscripten.h>

#include "extraction/run.h"
#include "platform/platform.h"

extern "C" EMSCRIPTEN_KEEPALIVE int extractStore(const char* name) {
  msgextract::Platform platform = msgextract::systemPlatform();
  int status = msgextract::runExtraction(platform, name);
  msgextract::releasePlatform(platform);
  return status;
}
