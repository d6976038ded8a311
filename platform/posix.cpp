// The platform layer on POSIX systems: plain system calls, no stdio.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_parts.h"

namespace msgextract {
namespace {

// The one state shared with a signal handler, which can reach nothing
// else: the number of the interrupt that came, or 0.
volatile sig_atomic_t interruptCame = 0;

void noteInterrupt(int signal) {
  if (interruptCame == 0)
    interruptCame = signal;
}

// The tests' way to stop the run at a chosen point, with a real signal:
// MSGEXTRACT_TEST_STOP=EVENT:N (EVENT create, write or rename) makes the
// process stop itself (SIGSTOP) just before its Nth such call, so that the
// test can send its signal there and let it go on.
enum StopEvent { kStopNone, kStopCreate, kStopWrite, kStopRename };

struct PosixContext {
  StopEvent stopEvent;
  long stopAt;
  long counts[4];  // calls so far, by event
};

void readTestStop(PosixContext& context) {
  context.stopEvent = kStopNone;
  context.stopAt = 0;
  for (long& count : context.counts)
    count = 0;
  const char* stop = getenv("MSGEXTRACT_TEST_STOP");
  if (!stop)
    return;
  static const char* const kEvents[] = {"", "create:", "write:", "rename:"};
  for (int event = kStopCreate; event <= kStopRename; ++event) {
    size_t length = strlen(kEvents[event]);
    if (strncmp(stop, kEvents[event], length) == 0) {
      context.stopEvent = static_cast<StopEvent>(event);
      context.stopAt = atol(stop + length);
    }
  }
}

void stopForTest(void* context, StopEvent event) {
  if (!context)
    return;
  PosixContext& posix = *static_cast<PosixContext*>(context);
  if (posix.stopEvent == event && ++posix.counts[event] == posix.stopAt)
    raise(SIGSTOP);
}

void watchInterrupts(void*) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  static const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal : kInterrupts)
    sigaction(signal, &action, nullptr);
}

int interrupted(void*) { return interruptCame; }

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
SystemError makePath(const char* path) {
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
  return first;
}

// A folder is its descriptor. O_NONBLOCK keeps a FIFO of that name from
// holding the open up; O_DIRECTORY refuses it, as anything but a folder.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// A folder that can be written but not read is still held, where the
// system can (O_PATH), so that the run can say why it is refused: its
// listing then fails, not its opening.
int openFolderAt(int within, const char* name, int flags) {
  int fd = openat(within, name, kFolderFlags | flags);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES)
    fd = openat(within, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
#endif
  return fd;
}

// The user named the folder: a link there is followed, as they meant.
SystemError openFolder(void*, const char* path, bool make, intptr_t* folder) {
  SystemError made = make ? makePath(path) : 0;
  int fd = openFolderAt(AT_FDCWD, *path ? path : ".", 0);
  if (fd < 0)
    return made != 0 && errno == ENOENT ? made : errno;
  *folder = fd;
  return 0;
}

// A folder of the run's own below the one it writes is entered without
// following a link: one put there would take the run's files wherever it
// leads. What stands there when the open fails says why.
SystemError enterFolder(void*, intptr_t parent, const char* name, bool make,
                        intptr_t* folder) {
  int within = static_cast<int>(parent);
  SystemError made = make && mkdirat(within, name, 0777) != 0 && errno != EEXIST ? errno : 0;
  int fd = openFolderAt(within, name, O_NOFOLLOW);
  if (fd >= 0) {
    *folder = fd;
    return 0;
  }
  SystemError error = errno;
  struct stat status;
  if (fstatat(within, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISLNK(status.st_mode) ? kFolderIsLink : S_ISDIR(status.st_mode) ? error : ENOTDIR;
  return made != 0 ? made : error;
}

void closeFolder(void*, intptr_t folder) { close(static_cast<int>(folder)); }

SystemError listFolder(void*, intptr_t folder, bool (*visit)(void* state, const char* name),
                       void* state) {
  // A descriptor of its own, as readdir moves the one it is given, and
  // closedir closes it.
  int fd = openat(static_cast<int>(folder), ".", kFolderFlags);
  if (fd < 0)
    return errno;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    SystemError error = errno;
    close(fd);
    return error;
  }
  // A folder that cannot be read to its end is not one without names.
  SystemError error = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(listing);
    if (!entry) {
      error = errno;
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    if (!visit(state, entry->d_name))
      break;
  }
  closedir(listing);
  return error;
}

bool nameExists(void*, intptr_t folder, const char* name) {
  struct stat status;
  return fstatat(static_cast<int>(folder), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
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

// Every output file is made new: O_EXCL refuses any name that is taken,
// and O_NOFOLLOW a link even where it leads nowhere, so the run never
// writes through a link nor into a file it did not make. What is in the way
// is the output layer's to weigh (checkReplace), not this call's.
SystemError createFile(void* context, intptr_t folder, const char* name, intptr_t* file) {
  stopForTest(context, kStopCreate);
  int fd = openat(static_cast<int>(folder), name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == ELOOP ? EEXIST : errno;
  *file = fd;
  return 0;
}

// Whether `status` is the store's file.
bool isStore(intptr_t store, const struct stat& status) {
  struct stat storeStatus;
  return fstat(static_cast<int>(store), &storeStatus) == 0 &&
         storeStatus.st_dev == status.st_dev && storeStatus.st_ino == status.st_ino;
}

// A file or a link may be removed to make way, as an archiver does: the
// link goes, never what it leads to, and a second name of a file goes
// while the file stays under its other names. What the store is, or leads
// to it, stays; so do a folder and a FIFO, a socket or a device, which are
// nothing a run of ours made.
SystemError checkReplace(void*, intptr_t store, intptr_t folder, const char* name) {
  int within = static_cast<int>(folder);
  struct stat status;
  if (fstatat(within, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (isStore(store, status))
    return kIsTheStore;
  if (S_ISLNK(status.st_mode)) {
    struct stat target;
    if (fstatat(within, name, &target, 0) == 0 && isStore(store, target))
      return kIsTheStore;
    return 0;
  }
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  return S_ISREG(status.st_mode) ? 0 : kNotRegularFile;
}

SystemError writeFile(void* context, intptr_t file, const unsigned char* bytes, size_t count) {
  stopForTest(context, kStopWrite);
  return writeAll(static_cast<int>(file), reinterpret_cast<const char*>(bytes), count);
}

// The file is ours, made new by createFile: it is emptied through its
// descriptor, never by a name that could lead elsewhere.
SystemError closeFile(void*, intptr_t file, bool empty) {
  int fd = static_cast<int>(file);
  SystemError error = empty && ftruncate(fd, 0) != 0 ? errno : 0;
  if (close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

SystemError removeFile(void*, intptr_t folder, const char* name) {
  return unlinkat(static_cast<int>(folder), name, 0) == 0 ? 0 : errno;
}

// Without `replace`, the file takes its new name only where the name is
// free, in one step that no other program can come between: renameat2
// where the system has it, else linkat, which never replaces; on a file
// system without links the name is looked for first.
SystemError renameFile(void* context, intptr_t fromFolder, const char* from, intptr_t toFolder,
                       const char* to, bool replace) {
  stopForTest(context, kStopRename);
  int fromFd = static_cast<int>(fromFolder);
  int toFd = static_cast<int>(toFolder);
  if (replace)
    return renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
  // One call where the system has it (a Maildir renames every message).
  if (renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
#endif
  if (linkat(fromFd, from, toFd, to, 0) == 0)
    return unlinkat(fromFd, from, 0) == 0 ? 0 : errno;
  if (errno == EEXIST)
    return EEXIST;
  struct stat status;
  if (fstatat(toFd, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
    return EEXIST;
  return renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
}

// The lock is an flock on the open folder itself: no file is made for it,
// so there is none for anyone to plant, and none to remove, and it ends
// with the process however it ends. A file system that has no such locks
// (some network ones) is written without: refusing every run there would
// cost more than the rare second run the lock guards against.
SystemError lockFolder(void*, intptr_t folder, intptr_t* lock) {
  int fd = static_cast<int>(folder);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return kFolderBusy;
    if (errno != ENOLCK && errno != EBADF && errno != EINVAL && errno != EOPNOTSUPP)
      return errno;
  }
  // A folder that takes no files is said now, before any message is read,
  // rather than at its first file.
  if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    SystemError error = errno;
    flock(fd, LOCK_UN);
    return error;
  }
  *lock = fd;
  return 0;
}

void unlockFolder(void*, intptr_t, intptr_t lock) { flock(static_cast<int>(lock), LOCK_UN); }

uint32_t processNumber(void*) { return static_cast<uint32_t>(getpid()); }

void hostName(void*, char* into, size_t room) {
  if (room == 0)
    return;
  if (gethostname(into, room) != 0)
    into[0] = '\0';
  into[room - 1] = '\0';
}

int64_t storeModified(void*, intptr_t store) {
  struct stat status;
  return fstat(static_cast<int>(store), &status) == 0 ? static_cast<int64_t>(status.st_mtime)
                                                      : 0;
}

// Set through the open file, never by its name: the name may lead to
// another file (a hard link swapped in) the moment the file is closed.
SystemError setFileTime(void*, intptr_t file, int64_t time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return futimens(static_cast<int>(file), times) == 0 ? 0 : errno;
}

// The output's room for text is an allocation that can fail like the
// run's own, and is named alike.
const char* describeError(void*, SystemError error) {
  if (const char* own = ownErrorText(error))
    return own;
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

void releasePlatform(Platform& platform) {
  free(platform.context);
  platform.context = nullptr;
}

Platform systemPlatform() {
  openStandardDescriptors();
  // A reader of standard output that goes away must not end the run: the
  // messages matter more than the progress. Nor must a file-size limit: a
  // message too large for it is then a write that fails with EFBIG, which
  // is reported for that message alone.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  Platform platform;
  // Without its context (no memory at the start) the platform serves all
  // the same, without the tests' stop.
  auto* context = static_cast<PosixContext*>(malloc(sizeof(PosixContext)));
  if (context)
    readTestStop(*context);
  platform.context = context;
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
  platform.storeModified = storeModified;
  platform.setFileTime = setFileTime;
  platform.watchInterrupts = watchInterrupts;
  platform.interrupted = interrupted;
  platform.separators = "/";
  platform.colonInNames = true;
  platform.describeError = describeError;
  fillPosixConnection(platform);
  fillPosixSecrets(platform);
  return platform;
}

}  // namespace msgextract
