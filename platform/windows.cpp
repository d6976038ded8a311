// The platform layer on 32-bit Windows: the store and the output files
// through the wide file calls, by handle (the store read at 64-bit
// positions, each output file written as raw bytes in large pieces), memory
// from the global heap, and standard output and error through their
// handles, untranslated but for a console (writeError).
//
// Error codes are errno values: the system errors the run can meet are
// mapped onto them, so that describeError (the runtime's strerror) words
// them, and the output layer weighs them, as on POSIX.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/wide_text.h"
#include "platform/windows_parts.h"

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
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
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
SystemError makePath(const char* path) {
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

// Whether `path` is a folder ("" the current one).
bool isFolder(const char* path) {
  wchar_t* wide = widePath(*path ? path : ".");
  if (!wide)
    return false;
  DWORD attributes = GetFileAttributesW(wide);
  free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SystemError listPath(const char* path, bool (*visit)(void* state, const char* name),
                     void* state) {
  // "" is the current folder, whose pattern is "*": "/*" would list the
  // drive's top folder.
  size_t length = strlen(path);
  char* pattern = static_cast<char*>(malloc(length + 3));
  if (!pattern)
    return ENOMEM;
  memcpy(pattern, path, length);
  bool separator = length > 0 && path[length - 1] != '/' && path[length - 1] != '\\' &&
                   path[length - 1] != ':';
  if (separator)
    pattern[length] = '\\';
  memcpy(pattern + length + separator, "*", 2);
  wchar_t* wide = widePath(pattern);
  free(pattern);
  if (!wide)
    return ENOMEM;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  free(wide);
  if (search == INVALID_HANDLE_VALUE) {
    // Not even "." and "..": a drive's top folder with nothing in it, or
    // no folder at all.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      return isFolder(path) ? 0 : ENOENT;
    return errnoFromSystem(error);
  }
  // A name of MAX_PATH units is at most three bytes each in UTF-8.
  char name[3 * MAX_PATH + 1];
  SystemError error = 0;
  for (;;) {
    size_t units = wcslen(found.cFileName);
    name[utf8FromWide(found.cFileName, units, name)] = '\0';
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !visit(state, name))
      break;
    // A folder that cannot be read to its end is not one without names.
    if (!FindNextFileW(search, &found)) {
      DWORD last = GetLastError();
      error = last == ERROR_NO_MORE_FILES ? 0 : errnoFromSystem(last);
      break;
    }
  }
  FindClose(search);
  return error;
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

// A folder held: its path, for the calls that take one, beside a handle
// kept open for the run without FILE_SHARE_DELETE, so that neither it nor
// a folder above it can be renamed, removed or swapped for a link while
// the run writes into it.
struct HeldFolder {
  HANDLE handle;
  char* path;  // UTF-8, "" for the current folder
};

const char* pathOf(intptr_t folder) { return reinterpret_cast<HeldFolder*>(folder)->path; }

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

// A name opened to be looked at, not read: any other program may go on
// reading, writing or removing it meanwhile.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Every output file is made new: CREATE_NEW refuses any name that is
// taken, and FILE_FLAG_OPEN_REPARSE_POINT a link even where it leads
// nowhere, so the run never writes through a link nor into a file it did
// not make. What is in the way is the output layer's to weigh
// (checkReplace), not this call's. The file is written by its handle, each
// of the output layer's large pieces in one call: the C runtime's streams
// hand the system 2 KiB at a time, which made a body of 1.6 GB take most of
// an hour under an emulated Windows.
SystemError createFile(void*, intptr_t held, const char* name, intptr_t* file) {
  const char* folder = pathOf(held);
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return ENOMEM;
  HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  SystemError error = 0;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder of that name may answer "access denied" rather than "exists":
    // either way the name is taken.
    error = code == ERROR_ACCESS_DENIED && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES
                ? EEXIST
                : errnoFromSystem(code);
  }
  free(path);
  if (error != 0)
    return error;
  // Only a file on a disk is written: a device could have the writes wait
  // for ever.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kNotRegularFile;
  }
  *file = reinterpret_cast<intptr_t>(handle);
  return 0;
}

// `path` opened to be looked at, a folder too; with `flags`
// FILE_FLAG_OPEN_REPARSE_POINT, a link itself rather than what it leads to.
HANDLE openToLook(const wchar_t* path, DWORD flags) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path the system resolves an open file or folder to; null when it
// cannot say. Released with free.
wchar_t* finalPath(HANDLE handle) {
  DWORD room = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (room == 0)
    return nullptr;
  wchar_t* path = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
  if (!path)
    return nullptr;
  DWORD units = GetFinalPathNameByHandleW(handle, path, room, FILE_NAME_NORMALIZED);
  if (units == 0 || units >= room) {
    free(path);
    return nullptr;
  }
  return path;
}

bool sameText(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength),
                              TRUE) == CSTR_EQUAL;
}

// Whether `reached`, the path that opening the name `name` in `folder`
// resolved to, is another file's. Wine shows a Unix symbolic link as the
// file it leads to, with no reparse point, and removing the name there
// removes that file: the path the open resolved to is what tells the link.
// False when the system cannot say, as a Windows link is a reparse point
// anyway.
bool leadsElsewhere(const wchar_t* reached, const char* folder, const char* name) {
  wchar_t* folderPath = widePath(*folder ? folder : ".");
  wchar_t* nameWide = widePath(name);
  HANDLE container = folderPath ? openToLook(folderPath, 0) : INVALID_HANDLE_VALUE;
  wchar_t* expected = container != INVALID_HANDLE_VALUE ? finalPath(container) : nullptr;
  bool elsewhere = false;
  if (expected && nameWide) {
    size_t folderLength = wcslen(expected);
    size_t nameLength = wcslen(nameWide);
    bool separator = folderLength > 0 && expected[folderLength - 1] != L'\\';
    size_t at = folderLength + separator;
    elsewhere = wcslen(reached) != at + nameLength ||
                !sameText(reached, folderLength, expected, folderLength) ||
                (separator && reached[folderLength] != L'\\') ||
                !sameText(reached + at, nameLength, nameWide, nameLength);
  }
  if (container != INVALID_HANDLE_VALUE)
    CloseHandle(container);
  free(expected);
  free(folderPath);
  free(nameWide);
  return elsewhere;
}

// Opens the folder at `path` and holds it; with `ownOnly`, refuses a link
// (a reparse point, or a Unix link under Wine, which resolves elsewhere)
// rather than following it.
SystemError holdFolder(const char* path, bool ownOnly, intptr_t* folder) {
  wchar_t* wide = widePath(*path ? path : ".");
  if (!wide)
    return ENOMEM;
  HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS |
                                  (ownOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                              nullptr);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE)
    return errnoFromSystem(GetLastError());
  BY_HANDLE_FILE_INFORMATION information;
  SystemError error = 0;
  if (!GetFileInformationByHandle(handle, &information))
    error = errnoFromSystem(GetLastError());
  else if (ownOnly && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    error = kFolderIsLink;
  else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    error = ENOTDIR;
  HeldFolder* held = nullptr;
  if (error == 0) {
    size_t length = strlen(path);
    held = static_cast<HeldFolder*>(malloc(sizeof(HeldFolder) + length + 1));
    if (!held)
      error = ENOMEM;
  }
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  held->handle = handle;
  held->path = reinterpret_cast<char*>(held + 1);
  memcpy(held->path, path, strlen(path) + 1);
  *folder = reinterpret_cast<intptr_t>(held);
  return 0;
}

// The user named the folder: a link there is followed, as they meant.
SystemError openFolder(void*, const char* path, bool make, intptr_t* folder) {
  SystemError made = make ? makePath(path) : 0;
  SystemError error = holdFolder(path, false, folder);
  return error == ENOENT && made != 0 ? made : error;
}

// A folder of the run's own below the one it writes: never a link.
SystemError enterFolder(void*, intptr_t parent, const char* name, bool make,
                        intptr_t* folder) {
  const char* within = pathOf(parent);
  size_t length = strlen(within);
  bool separator = length > 0 && !isSeparator(static_cast<wchar_t>(within[length - 1])) &&
                   within[length - 1] != ':';
  char* path = static_cast<char*>(malloc(length + separator + strlen(name) + 1));
  if (!path)
    return ENOMEM;
  memcpy(path, within, length);
  if (separator)
    path[length] = '\\';
  strcpy(path + length + separator, name);
  SystemError made = 0;
  if (make) {
    wchar_t* wide = widePath(path);
    if (!wide)
      made = ENOMEM;
    else if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      made = errnoFromSystem(GetLastError());
    free(wide);
  }
  SystemError error = holdFolder(path, true, folder);
  if (error == 0) {
    // Wine shows a Unix link as what it leads to, with no reparse point:
    // the path the open resolved to tells it.
    HeldFolder* held = reinterpret_cast<HeldFolder*>(*folder);
    wchar_t* reached = finalPath(held->handle);
    bool elsewhere = reached && leadsElsewhere(reached, within, name);
    free(reached);
    if (elsewhere) {
      CloseHandle(held->handle);
      free(held);
      error = kFolderIsLink;
    }
  }
  free(path);
  return error == ENOENT && made != 0 ? made : error;
}

void closeFolder(void*, intptr_t folder) {
  HeldFolder* held = reinterpret_cast<HeldFolder*>(folder);
  CloseHandle(held->handle);
  free(held);
}

SystemError listFolder(void*, intptr_t folder, bool (*visit)(void* state, const char* name),
                       void* state) {
  return listPath(pathOf(folder), visit, state);
}

bool nameExists(void*, intptr_t folder, const char* name) {
  wchar_t* wide = widePathIn(pathOf(folder), name);
  if (!wide)
    return false;
  bool exists = GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
  free(wide);
  return exists;
}

// What a name in a folder is: the name itself where the system tells a
// link from what it leads to, else what it leads to.
struct NameLook {
  bool exists;
  DWORD attributes;
  DWORD links;       // the number of names of the file
  DWORD type;        // GetFileType's
  wchar_t* reached;  // the path the name resolved to, or null; released with free
  bool elsewhere;    // see leadsElsewhere
};

// Looks at `name` in `folder`: 0, or the system's error, a missing name
// being no error (look.exists false). The information asked for is what
// Wine gives at once: GetFileInformationByHandle would ask for the volume's
// serial number too, which takes Wine a thousand times as long.
DWORD lookAtName(const char* folder, const char* name, NameLook& look) {
  look.exists = false;
  look.attributes = 0;
  look.links = 0;
  look.type = FILE_TYPE_UNKNOWN;
  look.reached = nullptr;
  look.elsewhere = false;
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return ERROR_NOT_ENOUGH_MEMORY;
  HANDLE handle = openToLook(path, FILE_FLAG_OPEN_REPARSE_POINT);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  look.exists = true;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  DWORD error = 0;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    look.attributes = basic.FileAttributes;
    look.links = standard.NumberOfLinks;
    look.type = GetFileType(handle);
    look.reached = finalPath(handle);
    look.elsewhere = look.reached && leadsElsewhere(look.reached, folder, name);
  } else {
    error = GetLastError();
  }
  CloseHandle(handle);
  return error;
}

// Whether the file `path` leads to is the store: one volume, one file index.
bool sameFileAsStore(intptr_t store, const wchar_t* path) {
  HANDLE target = openToLook(path, 0);
  if (target == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION named;
  BY_HANDLE_FILE_INFORMATION stored;
  bool same = GetFileInformationByHandle(target, &named) &&
              GetFileInformationByHandle(reinterpret_cast<HANDLE>(store), &stored) &&
              stored.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              stored.nFileIndexHigh == named.nFileIndexHigh &&
              stored.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(target);
  return same;
}

// Whether the name looked at is the store, or leads to it. A file of one
// name is the store when both resolve to one path: the quick answer, for
// every file in the way. A file of more names, a Windows link, or a path
// the system does not give, is held against the store by file index.
bool isTheStore(intptr_t store, const char* folder, const char* name, const NameLook& look) {
  if (look.links == 1 && (look.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      look.reached) {
    wchar_t* stored = finalPath(reinterpret_cast<HANDLE>(store));
    bool same = stored && wcscmp(stored, look.reached) == 0;
    free(stored);
    if (stored)
      return same;
  }
  wchar_t* path = widePathIn(folder, name);
  bool same = path && sameFileAsStore(store, path);
  free(path);
  return same;
}

// Whether a new file of that name cannot be made, as something has it: the
// file that would be made is gone again when its handle closes.
bool nameTaken(const char* folder, const char* name) {
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return false;
  HANDLE file = CreateFileW(path, DELETE, 0, nullptr, CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  free(path);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// What stands at a name, as checkReplace says it.
SystemError inTheWay(intptr_t store, const char* folder, const char* name,
                     const NameLook& look) {
  if (!look.exists)
    return nameTaken(folder, name) ? kLinkInTheWay : 0;
  if (isTheStore(store, folder, name, look))
    return kIsTheStore;
  if ((look.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || look.elsewhere)
    return kLinkInTheWay;
  if ((look.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EISDIR;
  if (look.type != FILE_TYPE_DISK)
    return kNotRegularFile;
  return look.links > 1 ? kLinkInTheWay : 0;
}

// The store, or a link to it, stays. Removing a symbolic link or a
// junction, or a second name of a file, takes more care on Windows than a
// run should take with what is the user's: each is left as it is, and the
// message goes unwritten, said in its line. So do a folder and what is not
// a file on a disk, which are nothing a run of ours made. A name that is
// taken by nothing the system can open is a link that leads nowhere (so
// Wine shows a Unix symbolic link to a missing file), and is left too.
SystemError checkReplace(void*, intptr_t store, intptr_t held, const char* name) {
  const char* folder = pathOf(held);
  NameLook look;
  if (DWORD error = lookAtName(folder, name, look))
    return errnoFromSystem(error);
  SystemError verdict = inTheWay(store, folder, name, look);
  free(look.reached);
  return verdict;
}

SystemError writeFile(void*, intptr_t file, const unsigned char* bytes, size_t count) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (count > 0) {
    DWORD asked = count > kMostPerCall ? kMostPerCall : static_cast<DWORD>(count);
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes, asked, &wrote, nullptr))
      return errnoFromSystem(GetLastError());
    if (wrote == 0)
      return EIO;
    bytes += wrote;
    count -= wrote;
  }
  return 0;
}

// The file is ours, made new by createFile: it is emptied through its
// handle, never by a name that could lead elsewhere.
SystemError closeFile(void*, intptr_t file, bool empty) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  SystemError error = 0;
  if (empty) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
      error = errnoFromSystem(GetLastError());
  }
  if (!CloseHandle(handle) && error == 0)
    error = errnoFromSystem(GetLastError());
  return error;
}

// The name is removed through a handle of its own, opened on the name
// itself: a Windows link is removed, not what it leads to. Wine opens a
// Unix symbolic link as the file it leads to, and would remove that file;
// the handle's path tells it (leadsElsewhere), and such a name is left.
SystemError removeFile(void*, intptr_t held, const char* name) {
  const char* folder = pathOf(held);
  wchar_t* path = widePathIn(folder, name);
  if (!path)
    return ENOMEM;
  HANDLE handle = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  free(path);
  if (handle == INVALID_HANDLE_VALUE)
    return errnoFromSystem(GetLastError());
  SystemError error = kLinkInTheWay;
  wchar_t* reached = finalPath(handle);
  if (!reached || !leadsElsewhere(reached, folder, name)) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    error = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                       sizeof disposition)
                ? 0
                : errnoFromSystem(GetLastError());
  }
  free(reached);
  CloseHandle(handle);
  return error;
}

// Without `replace`, MoveFileExW gives the file its new name only where
// the name is free, in one step.
SystemError renameFile(void*, intptr_t fromFolder, const char* from, intptr_t toFolder,
                       const char* to, bool replace) {
  wchar_t* fromPath = widePathIn(pathOf(fromFolder), from);
  wchar_t* toPath = widePathIn(pathOf(toFolder), to);
  SystemError error = ENOMEM;
  if (fromPath && toPath)
    error = MoveFileExW(fromPath, toPath, replace ? MOVEFILE_REPLACE_EXISTING : 0)
                ? 0
                : errnoFromSystem(GetLastError());
  free(fromPath);
  free(toPath);
  return error;
}

// The lock is a file of its own, made new and held with no sharing at
// all: a second run cannot make it while the first has it, and
// FILE_FLAG_DELETE_ON_CLOSE has the system remove it with the handle, when
// the process ends, however it ends. A name already there (another run's
// lock, or anything else) is refused and left as it is: a file the run did
// not make is never removed.
SystemError lockFolder(void*, intptr_t held, intptr_t* lock) {
  wchar_t* path = widePathIn(pathOf(held), kLockName);
  if (!path)
    return ENOMEM;
  HANDLE file = CreateFileW(path, GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE |
                                FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  free(path);
  if (file == INVALID_HANDLE_VALUE)
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                   error == ERROR_SHARING_VIOLATION
               ? kFolderBusy
               : errnoFromSystem(error);
  *lock = reinterpret_cast<intptr_t>(file);
  return 0;
}

// The file goes with its handle, and only with it.
void unlockFolder(void*, intptr_t, intptr_t lock) { CloseHandle(reinterpret_cast<HANDLE>(lock)); }

uint32_t processNumber(void*) { return static_cast<uint32_t>(GetCurrentProcessId()); }

// The one state shared with the console's handler, which runs on a thread
// of its own and can reach nothing else: the signal an interrupt stands
// for, or 0.
volatile LONG interruptCame = 0;

BOOL WINAPI noteInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedCompareExchange(&interruptCame, 2, 0);  // as SIGINT
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedCompareExchange(&interruptCame, 1, 0);  // as SIGHUP
      // The process ends when this returns: the run has a few seconds to
      // remove what it was writing.
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

void watchInterrupts(void*) { SetConsoleCtrlHandler(noteInterrupt, TRUE); }

int interrupted(void*) { return static_cast<int>(interruptCame); }

// The name in UTF-8, cut where need be at a character's start.
void hostName(void*, char* into, size_t room) {
  if (room == 0)
    return;
  into[0] = '\0';
  wchar_t name[256];
  DWORD units = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &units)) {
    units = sizeof name / sizeof name[0];
    if (!GetComputerNameW(name, &units))
      return;
  }
  char text[3 * (sizeof name / sizeof name[0])];
  size_t length = utf8FromWide(name, units, text);
  if (length >= room) {
    length = room - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  }
  memcpy(into, text, length);
  into[length] = '\0';
}

// Windows counts file times in 100-nanosecond steps from 1601-01-01 UTC.
const uint64_t kStepsPerSecond = 10000000;
const int64_t kSecondsBefore1970 = 11644473600;

int64_t storeModified(void*, intptr_t store) {
  FILETIME written;
  if (!GetFileTime(reinterpret_cast<HANDLE>(store), nullptr, nullptr, &written))
    return 0;
  uint64_t steps = static_cast<uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
  if (steps == 0)
    return 0;
  return static_cast<int64_t>(steps / kStepsPerSecond) - kSecondsBefore1970;
}

// Set through the open file's handle, never by its name: the name may
// lead to another file the moment the file is closed.
SystemError setFileTime(void*, intptr_t file, int64_t time) {
  if (time < -kSecondsBefore1970 ||
      time > static_cast<int64_t>(INT64_MAX / kStepsPerSecond) - kSecondsBefore1970)
    return EINVAL;
  uint64_t steps = static_cast<uint64_t>(time + kSecondsBefore1970) * kStepsPerSecond;
  FILETIME stamp;
  stamp.dwLowDateTime = static_cast<DWORD>(steps);
  stamp.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return SetFileTime(reinterpret_cast<HANDLE>(file), nullptr, &stamp, &stamp)
             ? 0
             : errnoFromSystem(GetLastError());
}

// The output's room for text is an allocation that can fail like the
// run's own, and is named alike, as on POSIX.
const char* describeError(void*, SystemError error) {
  if (const char* own = ownErrorText(error))
    return own;
  if (const char* network = networkErrorText(error))
    return network;
  return error == ENOMEM ? "out of memory" : strerror(error);
}

}  // namespace

int interruptCameBy() { return static_cast<int>(interruptCame); }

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
  platform.separators = "/\\";
  platform.colonInNames = false;
  platform.describeError = describeError;
  fillWindowsConnection(platform);
  fillWindowsSecrets(platform);
  return platform;
}

}  // namespace msgextract
