// The platform layer on 32-bit Windows: the store through the handle-based
// file calls, memory from the global heap, output files through the C
// runtime's streams (their line ends translated here, as on POSIX), and
// standard output and error through their handles, untranslated.
//
// Error codes are errno values: the C runtime sets them for the streams, and
// the few system errors the store can meet are mapped onto them, so that one
// describeError (the runtime's strerror) serves both.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/text.h"

namespace msgextract {
namespace {

// The file calls seek with a signed 32-bit offset: no byte at 2^31 or beyond
// can be reached, so the store ends there at the latest.
const uint64_t kReachableBytes = uint64_t(1) << 31;

SystemError errnoFromSystem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A directory opens as a file on some file systems and fails with "access
// denied" on others; either way the honest reason is that it is a directory.
bool isDirectory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SystemError openStore(void*, const char* path, intptr_t* handle,
                      uint64_t* size) {
  if (isDirectory(path))
    return EISDIR;
  HFILE file = _lopen(path, OF_READ);
  if (file == HFILE_ERROR)
    return errnoFromSystem(GetLastError());
  // A pipe cannot be read by offset; refused, as on POSIX, rather than
  // taken for a store of whatever size its seek makes up.
  HANDLE opened = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
  if (GetFileType(opened) == FILE_TYPE_PIPE) {
    _lclose(file);
    return ESPIPE;
  }
  // The seek answers with a signed 32-bit position: a store of 2 GiB or more
  // shows up as a negative one, and only its first 2^31 bytes can be reached.
  LONG end = _llseek(file, 0, FILE_END);
  *size = end < 0 ? kReachableBytes : static_cast<uint64_t>(end);
  *handle = file;
  return 0;
}

size_t readStore(void*, intptr_t handle, uint64_t position, void* into,
                 size_t count) {
  if (position >= kReachableBytes)
    return 0;
  HFILE file = static_cast<HFILE>(handle);
  if (_llseek(file, static_cast<LONG>(position), FILE_BEGIN) !=
      static_cast<LONG>(position))
    return 0;
  if (count > kReachableBytes - position)
    count = static_cast<size_t>(kReachableBytes - position);
  size_t done = 0;
  while (done < count) {
    UINT got = _lread(file, static_cast<char*>(into) + done,
                      static_cast<UINT>(count - done));
    if (got == static_cast<UINT>(HFILE_ERROR) || got == 0)
      break;  // the end of the store, or an error: nothing more to deliver
    done += got;
  }
  return done;
}

int closeStore(void*, intptr_t handle) {
  return _lclose(static_cast<HFILE>(handle)) == HFILE_ERROR ? -1 : 0;
}

// A movable block, locked for its address. A block of 0 bytes would have no
// address, so it gets 1.
void* allocateLocked(UINT flags, size_t size) {
  HGLOBAL block = GlobalAlloc(flags, size ? size : 1);
  if (!block)
    return nullptr;
  void* address = GlobalLock(block);
  if (!address)
    GlobalFree(block);
  return address;
}

void* allocateZeroed(void*, size_t size) {
  return allocateLocked(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
}

void* allocate(void*, size_t size) { return allocateLocked(GMEM_MOVEABLE, size); }

void release(void*, void* address) {
  if (!address)
    return;
  HGLOBAL block = GlobalHandle(address);
  GlobalUnlock(block);
  GlobalFree(block);
}

bool outputIsCharDevice(void*) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_CHAR;
}

// Writes the bytes to the handle as they are, going on after a partial
// write. Failures are dropped: a closed or broken standard stream must not
// cost a message.
void writeHandle(DWORD which, const char* bytes, size_t count) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  while (count > 0) {
    DWORD wrote = 0;
    DWORD asked = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
    if (!WriteFile(handle, bytes, asked, &wrote, nullptr) || wrote == 0)
      return;
    bytes += wrote;
    count -= wrote;
  }
}

void writeOutput(void*, const char* bytes, size_t count) {
  writeHandle(STD_OUTPUT_HANDLE, bytes, count);
}

void writeError(void*, const char* bytes, size_t count) {
  writeHandle(STD_ERROR_HANDLE, bytes, count);
}

// The output file being written: a binary stream of the C runtime, given
// the text translated here a piece at a time. The runtime's text mode
// would translate too, but it hands the system 2 KiB per write, which made
// a body of 1.6 GB take most of an hour under an emulated Windows.
enum { kTextPiece = 32 * 1024 };

struct TextFile {
  FILE* stream;
  char name[32];  // output names are "%ld.txt": 14 characters at most
  unsigned char text[2 * kTextPiece];  // a piece's text: each byte may be a line feed
};

TextFile& textFile(void* context) { return *static_cast<TextFile*>(context); }

SystemError beginTextFile(void* context, const char* name) {
  if (!context)
    return ENOMEM;
  TextFile& file = textFile(context);
  if (strlen(name) >= sizeof file.name)
    return ENAMETOOLONG;
  if (isDirectory(name))
    return EISDIR;
  errno = 0;
  file.stream = fopen(name, "wb");
  if (!file.stream)
    return errno ? errno : EIO;
  strcpy(file.name, name);
  return 0;
}

SystemError appendText(void* context, const unsigned char* bytes, size_t count) {
  TextFile& file = textFile(context);
  while (count > 0) {
    size_t piece = count < kTextPiece ? count : size_t(kTextPiece);
    size_t length = translateLineEnds(bytes, piece, file.text);
    errno = 0;
    if (fwrite(file.text, 1, length, file.stream) != length)
      return errno ? errno : EIO;
    bytes += piece;
    count -= piece;
  }
  return 0;
}

SystemError endTextFile(void* context, SystemError failure) {
  TextFile& file = textFile(context);
  SystemError error = failure;
  errno = 0;
  if (fclose(file.stream) != 0 && error == 0)
    error = errno ? errno : EIO;
  file.stream = nullptr;
  // A file cut short would pass for the message; the message is reported
  // as not written, so no file of its number stays behind. The stream
  // cannot be emptied in place, so the file is opened again to empty it,
  // and the name is removed unless it is a link (a reparse point), which is
  // the user's: the file it leads to stays, empty.
  if (error != 0) {
    if (FILE* again = fopen(file.name, "w"))
      fclose(again);
    DWORD attributes = GetFileAttributesA(file.name);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      remove(file.name);
  }
  return error;
}

const char* describeError(void*, SystemError error) { return strerror(error); }

}  // namespace

void releasePlatform(Platform& platform) {
  free(platform.context);
  platform.context = nullptr;
}

Platform systemPlatform() {
  Platform platform;
  // Without it no output file can be begun: each says "out of memory".
  platform.context = calloc(1, sizeof(TextFile));
  platform.openStore = openStore;
  platform.readStore = readStore;
  platform.closeStore = closeStore;
  platform.allocateZeroed = allocateZeroed;
  platform.allocate = allocate;
  platform.release = release;
  platform.outputIsCharDevice = outputIsCharDevice;
  platform.writeOutput = writeOutput;
  platform.writeError = writeError;
  platform.beginTextFile = beginTextFile;
  platform.appendText = appendText;
  platform.endTextFile = endTextFile;
  platform.describeError = describeError;
  return platform;
}

}  // namespace msgextract
