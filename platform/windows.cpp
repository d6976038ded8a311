// The platform layer on 32-bit Windows: the store through the wide file
// calls, read by handle at 64-bit positions, memory from the global heap,
// output files as raw bytes through the C runtime's binary streams, and
// standard output and error through their handles,
// untranslated but for a console (writeError).
//
// Error codes are errno values: the C runtime sets them for the streams, and
// the few system errors the store can meet are mapped onto them, so that one
// describeError (the runtime's strerror) serves both.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/wide_text.h"

namespace msgextract {
namespace {

// The most one ReadFile or WriteConsoleW is asked for: their counts are
// 32-bit, and a size_t on 64-bit Windows is not.
const DWORD kMostPerCall = 0x10000000;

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

// The store's path, UTF-8 as the command passes it, in UTF-16 for the wide
// file calls (see windows_main.cpp). Null when the memory cannot be had;
// released with free.
wchar_t* widePath(const char* path) {
  size_t length = strlen(path);
  size_t units = wideFromUtf8(path, length, nullptr);
  wchar_t* wide = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
  if (!wide)
    return nullptr;
  wideFromUtf8(path, length, wide);
  wide[units] = L'\0';
  return wide;
}

SystemError openWide(const wchar_t* path, intptr_t* handle, uint64_t* size) {
  // A directory opens as a file on some file systems and fails with "access
  // denied" on others; either way the honest reason is that it is one.
  DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EISDIR;
  // Read-only, and sharing: a mail program may still have the store open,
  // for writing too.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return errnoFromSystem(GetLastError());
  // A pipe cannot be read by offset; refused, as on POSIX, rather than
  // taken for a store of whatever size it seems to have.
  if (GetFileType(file) == FILE_TYPE_PIPE) {
    CloseHandle(file);
    return ESPIPE;
  }
  // The whole size, 4 GiB and beyond included: every offset a store holds
  // is below 4 GiB, a block's data may run on past it, and the run's budget
  // and its length checks go by the size, as on POSIX.
  LARGE_INTEGER end;
  if (!GetFileSizeEx(file, &end)) {
    DWORD error = GetLastError();
    CloseHandle(file);
    return errnoFromSystem(error);
  }
  *size = end.QuadPart > 0 ? static_cast<uint64_t>(end.QuadPart) : 0;
  *handle = reinterpret_cast<intptr_t>(file);
  return 0;
}

SystemError openStore(void*, const char* path, intptr_t* handle,
                      uint64_t* size) {
  wchar_t* wide = widePath(path);
  if (!wide)
    return ENOMEM;
  SystemError error = openWide(wide, handle, size);
  free(wide);
  return error;
}

// Each read names its own 64-bit position, so no seek can fall short of a
// byte the store holds.
size_t readStore(void*, intptr_t handle, uint64_t position, void* into,
                 size_t count) {
  HANDLE file = reinterpret_cast<HANDLE>(handle);
  size_t done = 0;
  while (done < count) {
    uint64_t at = position + done;
    if (at > static_cast<uint64_t>(INT64_MAX))
      break;  // no file has a byte there
    OVERLAPPED where;
    memset(&where, 0, sizeof where);
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    size_t rest = count - done;
    DWORD asked = rest > kMostPerCall ? kMostPerCall : static_cast<DWORD>(rest);
    DWORD got = 0;
    if (!ReadFile(file, static_cast<char*>(into) + done, asked, &got, &where) ||
        got == 0)
      break;  // the end of the store, or an error: nothing more to deliver
    done += got;
  }
  return done;
}

int closeStore(void*, intptr_t handle) {
  return CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : -1;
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

// A console answers GetConsoleMode; a file, a pipe or NUL does not.
bool isTerminal(void*, int stream) {
  HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// CreateDirectoryW for each folder of the path in turn, from the top. One
// that is there already is fine (a drive such as C: answers "access
// denied"), so an error counts only when the folder is not there after.
SystemError makeFolder(void*, const char* path) {
  wchar_t* wide = widePath(path);
  if (!wide)
    return ENOMEM;
  SystemError first = 0;
  size_t length = wcslen(wide);
  for (size_t at = 1; at <= length; ++at) {
    if (at < length && !isSeparator(wide[at]))
      continue;
    wchar_t kept = wide[at];
    wide[at] = L'\0';
    if (!CreateDirectoryW(wide, nullptr)) {
      DWORD error = GetLastError();
      DWORD attributes = GetFileAttributesW(wide);
      bool there = attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!there && first == 0)
        first = error == ERROR_ALREADY_EXISTS ? ENOTDIR : errnoFromSystem(error);
    }
    wide[at] = kept;
  }
  DWORD attributes = GetFileAttributesW(wide);
  free(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return first != 0 ? first : ENOENT;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

SystemError listFolder(void*, const char* path,
                       bool (*visit)(void* state, const char* name), void* state) {
  size_t length = strlen(path);
  char* pattern = static_cast<char*>(malloc(length + 3));
  if (!pattern)
    return ENOMEM;
  memcpy(pattern, path, length);
  memcpy(pattern + length, "/*", 3);
  wchar_t* wide = widePath(pattern);
  free(pattern);
  if (!wide)
    return ENOMEM;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  free(wide);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : errnoFromSystem(error);
  }
  // A name of MAX_PATH units is at most three bytes each in UTF-8.
  char name[3 * MAX_PATH + 1];
  do {
    size_t units = wcslen(found.cFileName);
    name[utf8FromWide(found.cFileName, units, name)] = '\0';
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    if (!visit(state, name))
      break;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

bool nameExists(void*, const char* path) {
  wchar_t* wide = widePath(path);
  if (!wide)
    return false;
  bool exists = GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
  free(wide);
  return exists;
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

// Writes UTF-8 bytes to a console as the characters they spell. False when
// nothing could be written (no memory, or the handle refused the first
// piece): the caller then writes the bytes as they are.
bool writeConsoleText(HANDLE console, const char* bytes, size_t count) {
  size_t units = wideFromUtf8(bytes, count, nullptr);
  wchar_t* wide = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
  if (!wide)
    return false;
  wideFromUtf8(bytes, count, wide);
  size_t done = 0;
  while (done < units) {
    DWORD wrote = 0;
    size_t rest = units - done;
    DWORD asked = rest > kMostPerCall ? kMostPerCall : static_cast<DWORD>(rest);
    if (!WriteConsoleW(console, wide + done, asked, &wrote, nullptr) || wrote == 0)
      break;
    done += wrote;
  }
  free(wide);
  return done > 0 || units == 0;
}

// A line on standard error may name the store, in UTF-8 as the command took
// it. A file or a pipe gets those bytes unchanged, the same bytes as on
// POSIX; a console would show them in its own code page, garbled beyond
// ASCII, so it is given the characters themselves.
void writeError(void*, const char* bytes, size_t count) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetConsoleMode(handle, &mode) && writeConsoleText(handle, bytes, count))
    return;
  writeHandle(STD_ERROR_HANDLE, bytes, count);
}

// An output file's path in its folder, in UTF-16 for the wide calls, as
// the store's is. Null when the memory cannot be had; released with free.
wchar_t* widePathIn(const char* folder, const char* name) {
  size_t folderLength = strlen(folder);
  size_t nameLength = strlen(name);
  char* path = static_cast<char*>(malloc(folderLength + 1 + nameLength + 1));
  if (!path)
    return nullptr;
  memcpy(path, folder, folderLength);
  bool separator = folderLength > 0 && folder[folderLength - 1] != '/' &&
                   folder[folderLength - 1] != '\\' && folder[folderLength - 1] != ':';
  if (separator)
    path[folderLength] = '\\';
  memcpy(path + folderLength + separator, name, nameLength + 1);
  wchar_t* wide = widePath(path);
  free(path);
  return wide;
}

// Output files are binary streams of the C runtime, given the text the
// output layer made: the runtime's text mode would translate line ends
// too, but it hands the system 2 KiB per write, which made a body of
// 1.6 GB take most of an hour under an emulated Windows.
SystemError createFile(void*, const char* folder, const char* name, intptr_t* file) {
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return ENOMEM;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    free(path);
    return EISDIR;
  }
  errno = 0;
  FILE* stream = _wfopen(path, L"wb");
  free(path);
  if (!stream)
    return errno ? errno : EIO;
  // Only a file on a disk is written: a pipe or a device in the way (a
  // name led there by a link) could have the writes wait for ever.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    fclose(stream);
    return kNotRegularFile;
  }
  *file = reinterpret_cast<intptr_t>(stream);
  return 0;
}

SystemError writeFile(void*, intptr_t file, const unsigned char* bytes, size_t count) {
  errno = 0;
  if (fwrite(bytes, 1, count, reinterpret_cast<FILE*>(file)) != count)
    return errno ? errno : EIO;
  return 0;
}

// A stream cannot be emptied in place: removeFile, which follows a failure,
// empties the file by its name.
SystemError closeFile(void*, intptr_t file, bool) {
  errno = 0;
  if (fclose(reinterpret_cast<FILE*>(file)) != 0)
    return errno ? errno : EIO;
  return 0;
}

// The file is opened again to empty it, and the name is removed unless it
// is a link (a reparse point), which is the user's: the file it leads to
// stays, empty.
SystemError removeFile(void*, const char* folder, const char* name) {
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return ENOMEM;
  if (FILE* again = _wfopen(path, L"wb"))
    fclose(again);
  DWORD attributes = GetFileAttributesW(path);
  SystemError error = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    error = _wremove(path) == 0 ? 0 : errno;
  free(path);
  return error;
}

// MoveFileExW replaces a file of the new name, which the runtime's rename
// would refuse.
SystemError renameFile(void*, const char* folder, const char* from, const char* to) {
  wchar_t* fromPath = widePathIn(folder, from);
  wchar_t* toPath = widePathIn(folder, to);
  SystemError error = ENOMEM;
  if (fromPath && toPath) {
    DWORD attributes = GetFileAttributesW(toPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      error = EISDIR;
    else if (MoveFileExW(fromPath, toPath, MOVEFILE_REPLACE_EXISTING))
      error = 0;
    else
      error = errnoFromSystem(GetLastError());
  }
  free(fromPath);
  free(toPath);
  return error;
}

const char* describeError(void*, SystemError error) {
  return error == kNotRegularFile ? kNotRegularFileText : strerror(error);
}

}  // namespace

void releasePlatform(Platform& platform) { platform.context = nullptr; }

Platform systemPlatform() {
  Platform platform;
  platform.context = nullptr;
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
  platform.removeFile = removeFile;
  platform.renameFile = renameFile;
  platform.describeError = describeError;
  return platform;
}

}  // namespace msgextract
