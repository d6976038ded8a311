// The platform layer on POSIX systems: plain system calls, no stdio.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace msgextract {
namespace {

SystemError openStore(void*, const char* path, intptr_t* handle,
                      uint64_t* size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none
  // comes; with it the open returns at once, and the FIFO is refused below.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  if (S_ISDIR(status.st_mode)) {
    close(fd);
    return EISDIR;
  }
  // The store is read by offset. A pipe, a FIFO or a socket cannot be, and
  // fstat calls them empty: they are refused ("Illegal seek") before any
  // read, instead of passing for a store with no messages.
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    close(fd);
    return ESPIPE;
  }
  // Reads of a file or a disk wait for their data as usual.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  // The size is where a seek to the end lands, which is also how a disk
  // gives its size; anything else that cannot seek is refused here.
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  *handle = fd;
  *size = static_cast<uint64_t>(end);
  return 0;
}

size_t readStore(void*, intptr_t handle, uint64_t position, void* into,
                 size_t count) {
  size_t done = 0;
  while (done < count) {
    uint64_t at = position + done;
    if (at > static_cast<uint64_t>(INT64_MAX))
      break;
    ssize_t got = pread(static_cast<int>(handle),
                        static_cast<char*>(into) + done, count - done,
                        static_cast<off_t>(at));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;  // the end of the store, or an error: nothing more to deliver
    done += static_cast<size_t>(got);
  }
  return done;
}

int closeStore(void*, intptr_t handle) {
  return close(static_cast<int>(handle)) == 0 ? 0 : -1;
}

void* allocateZeroed(void*, size_t size) { return calloc(1, size ? size : 1); }

void* allocate(void*, size_t size) { return malloc(size ? size : 1); }

void release(void*, void* block) { free(block); }

bool outputIsCharDevice(void*) {
  struct stat status;
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

bool isTerminal(void*, int stream) {
  return isatty(stream == 2 ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

// mkdir for each folder of the path in turn, from the top. One that is
// there already is fine; the error kept is the first real one, as a
// missing parent makes every later mkdir fail with ENOENT.
SystemError makeFolder(void*, const char* path) {
  size_t length = strlen(path);
  char* prefix = static_cast<char*>(malloc(length + 1));
  if (!prefix)
    return ENOMEM;
  memcpy(prefix, path, length + 1);
  SystemError first = 0;
  for (size_t at = 1; at <= length; ++at) {
    if (at < length && prefix[at] != '/')
      continue;
    char kept = prefix[at];
    prefix[at] = '\0';
    if (mkdir(prefix, 0777) != 0 && errno != EEXIST && first == 0)
      first = errno;
    prefix[at] = kept;
  }
  free(prefix);
  struct stat status;
  if (stat(path, &status) != 0)
    return first != 0 ? first : errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

SystemError listFolder(void*, const char* path,
                       bool (*visit)(void* state, const char* name), void* state) {
  DIR* folder = opendir(path);
  if (!folder)
    return errno;
  for (struct dirent* entry; (entry = readdir(folder)) != nullptr;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    if (!visit(state, entry->d_name))
      break;
  }
  closedir(folder);
  return 0;
}

bool nameExists(void*, const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

// Writes all of bytes to fd, going on after a partial write; 0 or errno.
SystemError writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t wrote = write(fd, bytes, count);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0)
      return errno;
    if (wrote == 0)
      return EIO;
    bytes += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return 0;
}

void writeOutput(void*, const char* bytes, size_t count) {
  writeAll(STDOUT_FILENO, bytes, count);
}

void writeError(void*, const char* bytes, size_t count) {
  writeAll(STDERR_FILENO, bytes, count);
}

// A file's path in its folder, in `path`; false when it does not fit.
bool pathIn(const char* folder, const char* name, char (&path)[PATH_MAX]) {
  size_t folderLength = strlen(folder);
  size_t nameLength = strlen(name);
  bool slash = folderLength > 0 && folder[folderLength - 1] != '/';
  if (folderLength + slash + nameLength + 1 > sizeof path)
    return false;
  memcpy(path, folder, folderLength);
  if (slash)
    path[folderLength] = '/';
  memcpy(path + folderLength + slash, name, nameLength + 1);
  return true;
}

SystemError createFile(void*, const char* folder, const char* name, intptr_t* file) {
  char path[PATH_MAX];
  if (!pathIn(folder, name, path))
    return ENAMETOOLONG;
  // Mostly the name is free: a file made new by this open is a regular
  // file, so one call is all it takes, where the checks below take three
  // more (a sixth of the run for 100,000 small files). Anything of that
  // name, a link included, even one that leads nowhere, refuses it, and so
  // does a folder that takes no new files: then the open below says what
  // is in the way.
  int made = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (made >= 0) {
    *file = made;
    return 0;
  }
  // A FIFO, a socket or a device in the way would have the open, or the
  // writes, wait for a reader that may never come: the open does not wait,
  // and only a regular file, or a link to one, is written.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    // A FIFO without a reader, or a socket, refuses a writer's open.
    SystemError error = errno;
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
      return kNotRegularFile;
    return error;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return kNotRegularFile;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  *file = fd;
  return 0;
}

SystemError writeFile(void*, intptr_t file, const unsigned char* bytes, size_t count) {
  return writeAll(static_cast<int>(file), reinterpret_cast<const char*>(bytes), count);
}

// A file is emptied through its descriptor, so that it is the file written
// that is emptied, even when its name led to it through a link.
SystemError closeFile(void*, intptr_t file, bool empty) {
  int fd = static_cast<int>(file);
  if (empty && ftruncate(fd, 0) != 0) {
    // Then removeFile, which follows, empties it by name.
  }
  return close(fd) == 0 ? 0 : errno;
}

// After a failed write nothing cut short may stay behind, and a symbolic
// link in the way is the user's, not ours to remove: the file the link led
// to is left empty instead.
SystemError removeFile(void*, const char* folder, const char* name) {
  char path[PATH_MAX];
  if (!pathIn(folder, name, path))
    return ENAMETOOLONG;
  struct stat status;
  if (lstat(path, &status) != 0)
    return errno;
  if (S_ISLNK(status.st_mode))
    return truncate(path, 0) == 0 ? 0 : errno;
  return unlink(path) == 0 ? 0 : errno;
}

SystemError renameFile(void*, const char* folder, const char* from, const char* to) {
  char fromPath[PATH_MAX];
  char toPath[PATH_MAX];
  if (!pathIn(folder, from, fromPath) || !pathIn(folder, to, toPath))
    return ENAMETOOLONG;
  return rename(fromPath, toPath) == 0 ? 0 : errno;
}

// The output's room for text is an allocation that can fail like the
// run's own, and is named alike.
const char* describeError(void*, SystemError error) {
  if (error == kNotRegularFile)
    return kNotRegularFileText;
  return error == ENOMEM ? "out of memory" : strerror(error);
}

// A descriptor among 0, 1 and 2 that is closed would be handed out to the
// next open, so that the store or an output file became standard output.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

}  // namespace

void releasePlatform(Platform& platform) { platform.context = nullptr; }

Platform systemPlatform() {
  openStandardDescriptors();
  // A reader of standard output that goes away must not end the run: the
  // messages matter more than the progress. Nor must a file-size limit: a
  // message too large for it is then a write that fails with EFBIG, which
  // is reported for that message alone.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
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
