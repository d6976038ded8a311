// The platform layer in a web browser, for the page's Web Worker. The store
// is the File the user gave the page, read by offset in slices, never whole;
// progress steps, error lines and output files go to the worker's script,
// which shows them on the page and puts each file into the result. The
// calls into that script are in browser.js.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/crc32.h"
#include "platform/platform.h"

// browser.js. Positions and sizes cross as doubles: a JavaScript number
// holds every whole number up to 2^53, far past the size of any File.
extern "C" {
double browserStoreSize();
size_t browserReadStore(double position, void* into, size_t count);
void browserStep(int percent);
void browserWriteError(const char* bytes, size_t count);
int browserWantsCrc();
int browserBeginFile(const char* name);
int browserAppendFile(const unsigned char* bytes, size_t count);
int browserEndFile(int keep, uint32_t crc);
int browserRenameFile(const char* from, const char* to);
}

namespace msgextract {
namespace {

SystemError openStore(void*, const char*, intptr_t* handle, uint64_t* size) {
  // The worker hands over one File before the run: the name the run was
  // given is that File's, and only shown in messages.
  double bytes = browserStoreSize();
  if (bytes < 0)
    return ENOENT;
  *handle = 1;
  *size = static_cast<uint64_t>(bytes);
  return 0;
}

size_t readStore(void*, intptr_t, uint64_t position, void* into,
                 size_t count) {
  // Past 2^53 a double no longer names every byte; no File gets there.
  if (position > (uint64_t(1) << 53))
    return 0;
  return browserReadStore(static_cast<double>(position), into, count);
}

int closeStore(void*, intptr_t) { return 0; }

void* allocateZeroed(void*, size_t size) { return calloc(1, size ? size : 1); }

void* allocate(void*, size_t size) { return malloc(size ? size : 1); }

void release(void*, void* block) { free(block); }

// The output file being written and the progress step being read.
struct BrowserState {
  bool crcWanted;       // only a zip needs each file's CRC-32
  uint32_t crc;         // of the file's bytes handed over so far
  int stepPercent;      // the digits of the step read so far
};

BrowserState& state(void* context) { return *static_cast<BrowserState*>(context); }

// The page is the terminal: each step is written the moment it is formed,
// and the bar moves with it.
bool outputIsCharDevice(void*) { return true; }

// Steps are "P%\r": the digits are gathered until the percent sign, which
// hands the step to the page. Nothing else reaches standard output.
void writeOutput(void* context, const char* bytes, size_t count) {
  if (!context)
    return;
  BrowserState& browser = state(context);
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c >= '0' && c <= '9' && browser.stepPercent < 1000) {
      browser.stepPercent = browser.stepPercent * 10 + (c - '0');
    } else if (c == '%') {
      browserStep(browser.stepPercent);
      browser.stepPercent = 0;
    }
  }
}

void writeError(void*, const char* bytes, size_t count) {
  browserWriteError(bytes, count);
}

// The page shows its own summary and has no folders: every file goes into
// the one result the user saves.
bool isTerminal(void*, int) { return false; }

SystemError makeFolder(void*, const char*) { return ENOTSUP; }

SystemError listFolder(void*, const char*, bool (*)(void*, const char*), void*) {
  return 0;
}

bool nameExists(void*, const char*) { return false; }

// Output files go to the worker's script, one at a time, as the output
// layer's room hands them over: one call for a small file. The folder is
// the page's result, whatever the run was given.
SystemError createFile(void* context, const char*, const char* name, intptr_t* file) {
  if (!context)
    return ENOMEM;
  state(context).crc = 0;
  *file = 1;
  return browserBeginFile(name) ? ENOMEM : 0;
}

SystemError writeFile(void* context, intptr_t, const unsigned char* bytes, size_t count) {
  BrowserState& browser = state(context);
  if (browser.crcWanted)
    browser.crc = updateCrc32(browser.crc, bytes, count);
  return browserAppendFile(bytes, count) ? ENOMEM : 0;
}

// A file closed to be emptied is dropped whole by the worker's script:
// nothing cut short reaches the result, and there is nothing left to
// remove.
SystemError closeFile(void* context, intptr_t, bool empty) {
  return browserEndFile(!empty, state(context).crc) && !empty ? ENOMEM : 0;
}

// The result is the page's own, made new for each run: nothing of anyone
// else's is in it, and no other run writes into it.
SystemError checkReplace(void*, intptr_t, const char*, const char*) { return 0; }

SystemError removeFile(void*, const char*, const char*) { return 0; }

SystemError renameFile(void*, const char*, const char* from, const char* to, bool) {
  return browserRenameFile(from, to) ? ENOMEM : 0;
}

SystemError lockFolder(void*, const char*, intptr_t* lock) {
  *lock = 1;
  return 0;
}

void unlockFolder(void*, const char*, intptr_t) {}

uint32_t processNumber(void*) { return 1; }

void hostName(void*, char* into, size_t room) {
  if (room > 0)
    into[0] = '\0';
}

int64_t storeModified(void*, intptr_t) { return 0; }

SystemError setFileTime(void*, const char*, const char*, int64_t) { return 0; }

// The script fails a file only when the browser has no memory for it.
const char* describeError(void*, SystemError error) {
  if (const char* own = ownErrorText(error))
    return own;
  return error == ENOMEM ? "out of memory" : strerror(error);
}

}  // namespace

void releasePlatform(Platform& platform) {
  free(platform.context);
  platform.context = nullptr;
}

Platform systemPlatform() {
  Platform platform;
  // Without it no output file can be begun: each says "out of memory".
  platform.context = calloc(1, sizeof(BrowserState));
  if (platform.context)
    state(platform.context).crcWanted = browserWantsCrc() != 0;
  platform.openStore = openStore;
  platform.readStore = readStore;
  platform.closeStore = closeStore;
  platform.allocateZeroed = allocateZeroed;
  platform.allocate = allocate;
  platform.release = release;
  platform.outputIsCharDevice = outputIsCharDevice;
  platform.writeOutput = writeOutput;
  platform.writeError = writeError;
  platform.isTerminal = isTerminal;
  platform.makeFolder = makeFolder;
  platform.listFolder = listFolder;
  platform.nameExists = nameExists;
  platform.createFile = createFile;
  platform.writeFile = writeFile;
  platform.closeFile = closeFile;
  platform.checkReplace = checkReplace;
  platform.removeFile = removeFile;
  platform.renameFile = renameFile;
  platform.lockFolder = lockFolder;
  platform.unlockFolder = unlockFolder;
  platform.processNumber = processNumber;
  platform.hostName = hostName;
  platform.storeModified = storeModified;
  platform.setFileTime = setFileTime;
  platform.separators = "/";
  platform.colonInNames = true;
  platform.describeError = describeError;
  return platform;
}

}  // namespace msgextract
