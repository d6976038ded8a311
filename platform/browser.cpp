// The platform layer in a web browser, for the page's Web Worker. The store
// is the File the user gave the page, read by offset in slices, never whole;
// progress steps, error lines and output files go to the worker's script,
// which shows them on the page and puts each file into the result. The
// calls into that script are in browser.js.
//
// A run may hold two files open at once: the mbox and, with the deleted
// messages wanted, their own mbox, each written a message at a time as the
// store's order brings them. Each open file has a number of its own here,
// which the script keeps its files by, and its own CRC-32.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crc32.h"
#include "platform/platform.h"

// browser.js. Positions and sizes cross as doubles: a JavaScript number
// holds every whole number up to 2^53, far past the size of any File.
extern "C" {
double browserStoreSize();
double browserStoreModified();
size_t browserReadStore(double position, void* into, size_t count);
void browserStep(int percent);
void browserWriteError(const char* bytes, size_t count);
int browserWantsCrc();
int browserBeginFile(int file, const char* folder, const char* name);
int browserAppendFile(int file, const unsigned char* bytes, size_t count);
int browserEndFile(int file, int keep, uint32_t crc, double time);
int browserRenameFile(const char* folder, const char* from, const char* to);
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

// The run's two mboxes, with room to spare: numbered files come one at a
// time. Folders: the result, deleted/, and two Maildirs with their cur/,
// new/ and tmp/, with room to spare.
enum { kOpenFiles = 4, kOpenFolders = 16 };

// The output files being written and the progress step being read.
struct BrowserState {
  bool crcWanted;             // only a zip needs each file's CRC-32
  bool open[kOpenFiles];      // the numbers in use
  uint32_t crc[kOpenFiles];   // of each file's bytes handed over so far
  double time[kOpenFiles];    // the time given to each, in seconds since
                              // 1970; NaN while none is
  int stepPercent;            // the digits of the step read so far
  char* folders[kOpenFolders];  // the path in the result of each folder
                                // held, by handle; null when free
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

// PATH/NAME, or NAME alone in the result itself; null without memory.
char* joinedPath(const char* path, const char* name) {
  size_t pathLength = strlen(path);
  size_t nameLength = strlen(name);
  bool separator = pathLength > 0 && nameLength > 0 && path[pathLength - 1] != '/';
  char* joined = static_cast<char*>(malloc(pathLength + separator + nameLength + 1));
  if (!joined)
    return nullptr;
  memcpy(joined, path, pathLength);
  if (separator)
    joined[pathLength] = '/';
  memcpy(joined + pathLength + separator, name, nameLength + 1);
  return joined;
}

// The deleted messages' folder, deleted/, and a Maildir's are a part of
// their files' names: a zip needs no entry for them, and the page makes
// each in a folder with the first file that goes into it. A folder held is
// its path in the result ("" for the result itself).
SystemError holdFolder(void* context, const char* path, const char* name, intptr_t* folder) {
  if (!context)
    return ENOMEM;
  BrowserState& browser = state(context);
  int number = 0;
  while (number < kOpenFolders && browser.folders[number])
    ++number;
  if (number == kOpenFolders)
    return EMFILE;
  char* held = joinedPath(path, name);
  if (!held)
    return ENOMEM;
  browser.folders[number] = held;
  *folder = number;
  return 0;
}

SystemError openFolder(void* context, const char* path, bool, intptr_t* folder) {
  return holdFolder(context, path, "", folder);
}

SystemError enterFolder(void* context, intptr_t parent, const char* name, bool,
                        intptr_t* folder) {
  if (!context)
    return ENOMEM;
  return holdFolder(context, state(context).folders[parent], name, folder);
}

void closeFolder(void* context, intptr_t folder) {
  if (!context)
    return;
  free(state(context).folders[folder]);
  state(context).folders[folder] = nullptr;
}

SystemError listFolder(void*, intptr_t, bool (*)(void*, const char*), void*) { return 0; }

bool nameExists(void*, intptr_t, const char*) { return false; }

// Output files go to the worker's script as the output layer's room hands
// them over: one call for a small file. The folder is the one the run
// names inside the page's result ("" for the result itself, "deleted" for
// the deleted messages' numbered files).
SystemError createFile(void* context, intptr_t folder, const char* name, intptr_t* file) {
  if (!context)
    return ENOMEM;
  BrowserState& browser = state(context);
  int number = 0;
  while (number < kOpenFiles && browser.open[number])
    ++number;
  if (number == kOpenFiles)
    return EMFILE;
  if (browserBeginFile(number, browser.folders[folder], name))
    return ENOMEM;
  browser.open[number] = true;
  browser.crc[number] = 0;
  browser.time[number] = __builtin_nan("");
  *file = number;
  return 0;
}

SystemError writeFile(void* context, intptr_t file, const unsigned char* bytes, size_t count) {
  BrowserState& browser = state(context);
  if (browser.crcWanted)
    browser.crc[file] = updateCrc32(browser.crc[file], bytes, count);
  return browserAppendFile(static_cast<int>(file), bytes, count) ? ENOMEM : 0;
}

// A file closed to be emptied is dropped whole by the worker's script:
// nothing cut short reaches the result, and there is nothing left to
// remove.
SystemError closeFile(void* context, intptr_t file, bool empty) {
  BrowserState& browser = state(context);
  browser.open[file] = false;
  return browserEndFile(static_cast<int>(file), !empty, browser.crc[file], browser.time[file]) &&
                 !empty
             ? ENOMEM
             : 0;
}

// The result is the page's own, made new for each run: nothing of anyone
// else's is in it, and no other run writes into it.
SystemError checkReplace(void*, intptr_t, intptr_t, const char*) { return 0; }

SystemError removeFile(void*, intptr_t, const char*) { return 0; }

// A Maildir's message goes from tmp/ to cur/: both paths are whole here.
SystemError renameFile(void* context, intptr_t fromFolder, const char* from, intptr_t toFolder,
                       const char* to, bool) {
  BrowserState& browser = state(context);
  char* fromPath = joinedPath(browser.folders[fromFolder], from);
  char* toPath = joinedPath(browser.folders[toFolder], to);
  SystemError error = ENOMEM;
  if (fromPath && toPath)
    error = browserRenameFile("", fromPath, toPath) ? ENOMEM : 0;
  free(fromPath);
  free(toPath);
  return error;
}

SystemError lockFolder(void*, intptr_t, intptr_t* lock) {
  *lock = 1;
  return 0;
}

void unlockFolder(void*, intptr_t, intptr_t) {}

uint32_t processNumber(void*) { return 1; }

// The page stops a run by ending its worker (its Cancel button): no signal
// reaches the run.
void watchInterrupts(void*) {}
int interrupted(void*) { return 0; }

void hostName(void*, char* into, size_t room) {
  if (room > 0)
    into[0] = '\0';
}

// The File's own time, as the browser gives it: an mbox separator of a
// message without a date carries it, as the command's does.
int64_t storeModified(void*, intptr_t) {
  return static_cast<int64_t>(browserStoreModified());
}

// The time goes with the file to the worker's script, which gives it to
// the file's entry in the zip, as the command gives it to the file.
SystemError setFileTime(void* context, intptr_t file, int64_t time) {
  state(context).time[file] = static_cast<double>(time);
  return 0;
}

// The script fails a file only when the browser has no memory for it.
const char* describeError(void*, SystemError error) {
  if (const char* own = ownErrorText(error))
    return own;
  return error == ENOMEM ? "out of memory" : strerror(error);
}

// A page has no sockets: every way to a mail server is refused, with a
// reason that says so rather than one that hints at a network fault.
SystemError connectServer(void*, const char*, uint16_t, intptr_t*) { return kNoNetwork; }

SystemError startTls(void*, intptr_t, const char*, const char*, char* why, size_t whyRoom) {
  if (whyRoom > 0)
    snprintf(why, whyRoom, "%s", kNoNetworkText);
  return kNoNetwork;
}

SystemError sendBytes(void*, intptr_t, const void*, size_t) { return kNoNetwork; }

SystemError receiveBytes(void*, intptr_t, void*, size_t, int, size_t* got) {
  *got = 0;
  return kNoNetwork;
}

void closeConnection(void*, intptr_t) {}

// Nor has it a terminal to ask on, or commands to run.
SystemError readSecret(void*, const char*, char*, size_t, size_t* length) {
  *length = 0;
  return kNoTerminal;
}

SystemError runCommandOutput(void*, const char*, char*, size_t, size_t* length) {
  *length = 0;
  return ENOSYS;
}

void wipeSecret(void*, void* secret, size_t size) {
  // A volatile pointer: the compiler may not drop stores it cannot see used.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(secret);
  for (size_t k = 0; k < size; ++k)
    bytes[k] = 0;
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
  platform.openFolder = openFolder;
  platform.enterFolder = enterFolder;
  platform.closeFolder = closeFolder;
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
  platform.watchInterrupts = watchInterrupts;
  platform.interrupted = interrupted;
  platform.storeModified = storeModified;
  platform.setFileTime = setFileTime;
  platform.separators = "/";
  platform.colonInNames = true;
  platform.describeError = describeError;
  platform.connectServer = connectServer;
  platform.startTls = startTls;
  platform.sendBytes = sendBytes;
  platform.receiveBytes = receiveBytes;
  platform.closeConnection = closeConnection;
  platform.readSecret = readSecret;
  platform.runCommandOutput = runCommandOutput;
  platform.wipeSecret = wipeSecret;
  return platform;
}

}  // namespace msgextract
