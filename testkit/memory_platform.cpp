/*
 * Plays the operating system from memory, so that the program's code can run without a disk, a
 * console or a network. memoryPlatform fills a Platform with the functions here, and those that
 * need state find it in the one MemoryPlatform behind the context pointer. Maps and sets keyed by
 * path hold files, folders and links; a handle leads to a path, which moves when its folder is
 * moved. Fields set beforehand make a chosen path, read, allocation or connection fail, and
 * counters and logs record what was asked. Blocks carry guard bytes, checked at release, or by
 * checkHeldBlocks while they are still held.
 */
#include "testkit/memory_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Under AddressSanitizer the guard bytes are poisoned too, so that a write
// into them stops the test at the write itself, with its stack.
#if defined(__SANITIZE_ADDRESS__)
#define MSGEXTRACT_POISON_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in an #if of its own because a compiler without __has_feature could not
// parse the call, even behind a defined() that is false.
#define MSGEXTRACT_POISON_GUARDS 1
#endif
#endif
#ifdef MSGEXTRACT_POISON_GUARDS
#include <sanitizer/asan_interface.h>
#endif

namespace msgextract {
namespace {

// The cast holds because memoryPlatform sets context to its MemoryPlatform, which must therefore
// outlive the Platform made from it.
MemoryPlatform& in(void* context) {
  return *static_cast<MemoryPlatform*>(context);
}

// The general openError wins over an error set for the path. On either, handle and size are left
// untouched.
SystemError openStore(void* context, const char* path, intptr_t* handle,
                      uint64_t* size) {
  MemoryPlatform& memory = in(context);
  if (memory.openError != 0)
    return memory.openError;
  auto failing = memory.openErrors.find(path);
  if (failing != memory.openErrors.end())
    return failing->second;
  auto named = memory.storesByPath.find(path);
  if (named != memory.storesByPath.end()) {
    // The named store's bytes become the current ones, and what was current waits in the map until
    // closeStore swaps them back. openByPath remembers one path, so one named store is open at a
    // time.
    std::swap(memory.store, named->second);
    memory.openByPath = path;
  }
  memory.storeOpen = true;
  // Kept apart because readStore may shorten, lengthen or replace the store later, while the
  // caller goes on with the size it was told here.
  memory.sizeAtOpen = memory.store.size();
  *handle = 3;
  *size = memory.store.size();
  return 0;
}

// Reads are counted from 0, those past the end included, so a change set for read 0 happens before
// the first byte is delivered. When both changes fall on the same read, the cut and the appended
// bytes come first and changedStore then replaces the result.
size_t readStore(void* context, intptr_t, uint64_t position, void* into,
                 size_t count) {
  MemoryPlatform& memory = in(context);
  if (memory.reads == memory.resizeAtRead) {
    // Only ever shortens: a store of 100 bytes with cutTo 60 and 10 appended bytes ends at 70,
    // while one of 50 bytes is not padded and ends at 60.
    if (memory.store.size() > memory.cutTo)
      memory.store.resize(memory.cutTo);
    memory.store.insert(memory.store.end(), memory.appended.begin(),
                        memory.appended.end());
  }
  if (memory.reads++ == memory.changeAtRead)
    memory.store = memory.changedStore;
  // Must come before the subtraction below, which would wrap for a position past the end.
  if (position >= memory.store.size())
    return 0;
  size_t available = memory.store.size() - static_cast<size_t>(position);
  size_t take = count < available ? count : available;
  memcpy(into, memory.store.data() + position, take);
  memory.bytesRead += take;
  // One past the last byte delivered, so it can be compared directly with a size such as
  // sizeAtOpen.
  if (position + take > memory.furthestRead)
    memory.furthestRead = position + take;
  return take;
}

// The swap puts the bytes back under their path, along with whatever readStore did to them, even
// when closeResult reports a failure.
int closeStore(void* context, intptr_t) {
  MemoryPlatform& memory = in(context);
  if (!memory.openByPath.empty())
    std::swap(memory.store, memory.storesByPath[memory.openByPath]);
  memory.openByPath.clear();
  memory.storeOpen = false;
  return memory.closeResult;
}

// Guard bytes after each block: a write one past the room the caller asked
// for lands in them and is found, where malloc's own slack would hide it.
const size_t kGuardBytes = 16;
// Not zero, so that a terminating null written one byte too far changes a guard byte.
const unsigned char kGuardValue = 0xA5;

// Without AddressSanitizer this does nothing, and the guards are checked by their value alone.
void poisonGuards(const void* block, size_t size, bool poisoned) {
#ifdef MSGEXTRACT_POISON_GUARDS
  const unsigned char* guard = static_cast<const unsigned char*>(block) + size;
  if (poisoned)
    ASAN_POISON_MEMORY_REGION(guard, kGuardBytes);
  else
    ASAN_UNPOISON_MEMORY_REGION(guard, kGuardBytes);
#else
  (void)block;
  (void)size;
  (void)poisoned;
#endif
}

// The guards are unpoisoned first, since reading them here would otherwise be reported as an error
// itself. They stay unpoisoned: a block that lives on needs poisonGuards again, as checkHeldBlocks
// does.
bool guardsWhole(const void* block, size_t size) {
  poisonGuards(block, size, false);
  const unsigned char* guard = static_cast<const unsigned char*>(block) + size;
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (guard[i] != kGuardValue)
      return false;
  return true;
}

void* allocateCounted(void* context, size_t size, bool zeroed) {
  MemoryPlatform& memory = in(context);
  // Counted from 0, and the failing call counts too: with failAllocation 2 the third request
  // returns null and the fourth succeeds. A request refused this way is missing from the sizes
  // recorded below.
  if (memory.allocations++ == memory.failAllocation)
    return nullptr;
  if (size > memory.largestAllocation)
    memory.largestAllocation = size;
  memory.allocationSizes.push_back(size);
  void* block = zeroed ? calloc(1, size + kGuardBytes) : malloc(size + kGuardBytes);
  if (block) {
    ++memory.blocksHeld;
    // The guards are filled before they are poisoned, because the memset would otherwise be caught
    // as a bad write. The size is kept in heldBlocks since release is given only the pointer, and
    // the size is what locates the guards.
    memset(static_cast<unsigned char*>(block) + size, kGuardValue, kGuardBytes);
    poisonGuards(block, size, true);
    memory.heldBlocks[block] = size;
  }
  return block;
}

void* allocateZeroed(void* context, size_t size) {
  return allocateCounted(context, size, true);
}

void* allocate(void* context, size_t size) {
  return allocateCounted(context, size, false);
}

void release(void* context, void* block) {
  MemoryPlatform& memory = in(context);
  // Null changes no count and goes on to free, which accepts it.
  if (block) {
    --memory.blocksHeld;
    auto held = memory.heldBlocks.find(block);
    if (held != memory.heldBlocks.end()) {
      // Checked while the block is still allocated: after free its guards may no longer be read.
      if (!guardsWhole(block, held->second))
        ++memory.overruns;
      memory.heldBlocks.erase(held);
    }
  }
  free(block);
}

bool outputIsCharDevice(void* context) { return in(context).charDevice; }

void writeOutput(void* context, const char* bytes, size_t count) {
  in(context).output.append(bytes, count);
  // The joined text does not show how the output was split into calls, so each call's size is kept
  // beside it.
  in(context).outputWrites.push_back(count);
}

void writeError(void* context, const char* bytes, size_t count) {
  in(context).errors.append(bytes, count);
}

// Stream 2 is standard error; any other number gets the answer for standard output.
bool isTerminal(void* context, int stream) {
  return stream == 2 ? in(context).errorTerminal : in(context).outputTerminal;
}

// Folders are made one level at a time, as a system does, so that a
// failing folder also stops every folder below it.
SystemError makePath(MemoryPlatform& memory, const std::string& whole) {
  // Stops at each slash and at the end: "a/b/c" gives "a", "a/b" and "a/b/c". Starting at 1 keeps
  // the slash of an absolute path from yielding an empty prefix. An empty path makes nothing and
  // succeeds, and after a failure the levels already made stay.
  for (size_t at = 1; at <= whole.size(); ++at) {
    if (at < whole.size() && whole[at] != '/')
      continue;
    std::string prefix = whole.substr(0, at);
    if (memory.files.count(prefix))
      return ENOTDIR;
    // The error is for making the folder, so one that exists already does not fail.
    auto failing = memory.failingFolders.find(prefix);
    if (failing != memory.failingFolders.end() && !memory.folders.count(prefix))
      return failing->second;
    // A link counts as a folder that is there, and is not entered as a real one beside its entry
    // in links.
    if (!memory.links.count(prefix))
      memory.folders.insert(prefix);
  }
  return 0;
}

// The empty folder is the current one, so its names stand alone: "" and "a" give "a", "out" and
// "a" give "out/a", "/" and "a" give "/a".
std::string pathOf(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/')
    path += "/";
  return path + name;
}

// A folder's handle is its number in heldFolders, which holds its path as
// it is now (a folder moved away while held keeps its handle).
intptr_t holdFolder(MemoryPlatform& memory, const std::string& path) {
  // The first handle is 100 and entries are never removed, so a number is not given out twice.
  memory.heldFolders.push_back(path);
  ++memory.foldersHeld;
  return static_cast<intptr_t>(memory.heldFolders.size() - 1) + 100;
}

// Throws for a number holdFolder never gave out. The reference points into heldFolders, so callers
// build a path of their own from it before another folder is held.
const std::string& heldPath(MemoryPlatform& memory, intptr_t folder) {
  return memory.heldFolders.at(static_cast<size_t>(folder - 100));
}

// The path named by the user is followed when it is a link.
SystemError openFolder(void* context, const char* path, bool make, intptr_t* folder) {
  MemoryPlatform& memory = in(context);
  std::string whole = path;
  // One step, and only for the path as a whole: the target is not looked up among the links again.
  auto link = memory.links.find(whole);
  if (link != memory.links.end())
    whole = link->second;
  if (make)
    if (SystemError error = makePath(memory, whole))
      return error;
  // The empty path is the current folder, which exists without an entry in folders.
  if (!whole.empty() && !memory.folders.count(whole))
    return memory.files.count(whole) ? ENOTDIR : ENOENT;
  *folder = holdFolder(memory, whole);
  return 0;
}

// A link at a folder of the run's own is never followed.
SystemError enterFolder(void* context, intptr_t parent, const char* name, bool make,
                        intptr_t* folder) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(heldPath(memory, parent), name);
  // Asked before anything else, so that a link is reported as one whatever else is set for the
  // path.
  if (memory.links.count(path))
    return kFolderIsLink;
  if (memory.files.count(path) || memory.inTheWay.count(path) || path == memory.storeIsAt)
    return ENOTDIR;
  if (!memory.folders.count(path)) {
    // Reached only for a folder that is not there yet. The error is given before make is looked
    // at, so a mere attempt to enter fails with it too.
    auto failing = memory.failingFolders.find(path);
    if (failing != memory.failingFolders.end())
      return failing->second;
    if (!make)
      return ENOENT;
    memory.folders.insert(path);
  }
  *folder = holdFolder(memory, path);
  return 0;
}

void closeFolder(void* context, intptr_t folder) {
  MemoryPlatform& memory = in(context);
  // The entry is overwritten, not erased, so that the other handles keep their numbers. A closed
  // handle used by mistake then leads to paths under "<closed>" instead of the old folder.
  memory.heldFolders.at(static_cast<size_t>(folder - 100)) = "<closed>";
  --memory.foldersHeld;
}

SystemError listFolder(void* context, intptr_t folder,
                       bool (*visit)(void* state, const char* name), void* state) {
  MemoryPlatform& memory = in(context);
  std::string path = heldPath(memory, folder);
  // The current folder goes by "." in failingLists, though its held path is empty.
  auto failing = memory.failingLists.find(path.empty() ? "." : path);
  if (failing != memory.failingLists.end())
    return failing->second;
  std::string prefix = path.empty() ? "" : path + "/";
  // The names are gathered into sets before the first visit, which gives a sorted order without
  // duplicates and lets visit create or remove files without disturbing the loop.
  std::set<std::string> paths;
  for (const auto& file : memory.files)
    paths.insert(file.first);
  for (const auto& way : memory.inTheWay)
    paths.insert(way.first);
  for (const auto& link : memory.links)
    paths.insert(link.first);
  if (!memory.storeIsAt.empty())
    paths.insert(memory.storeIsAt);
  paths.insert(memory.folders.begin(), memory.folders.end());
  std::set<std::string> names;
  // With the folder "out", "out/a" gives "a" and "out/b/c" gives "b/c", which the search for a
  // slash below drops as lying deeper. The folder itself is no longer than the prefix and falls
  // out here.
  for (const std::string& each : paths)
    if (each.size() > prefix.size() && each.compare(0, prefix.size(), prefix) == 0)
      names.insert(each.substr(prefix.size()));
  // A visit that returns false ends the listing early, which still counts as success.
  for (const std::string& name : names)
    if (name.find('/') == std::string::npos && !visit(state, name.c_str()))
      break;
  return 0;
}

bool nameExists(void* context, intptr_t folder, const char* name) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(heldPath(memory, folder), name);
  return memory.files.count(path) || memory.folders.count(path) || memory.links.count(path);
}

// Whatever is at `from` and below it goes to `to`, and the folders held
// there with it: what a rename does to a folder.
void moveFolder(MemoryPlatform& memory, const std::string& from, const std::string& to) {
  // Compares with the slash included, so that moving "out" takes "out/a" along but leaves "out2"
  // alone. From "out" to "old", "out/a" becomes "old/a".
  auto moved = [&](const std::string& path, std::string& into) {
    if (path == from)
      into = to;
    else if (path.compare(0, from.size() + 1, from + "/") == 0)
      into = to + path.substr(from.size());
    else
      return false;
    return true;
  };
  // A map's keys and a set's elements cannot be changed in place, so both are built anew.
  std::map<std::string, std::string> files;
  for (auto& file : memory.files) {
    std::string into;
    files[moved(file.first, into) ? into : file.first] = std::move(file.second);
  }
  memory.files = std::move(files);
  std::set<std::string> folders;
  for (const std::string& folder : memory.folders) {
    std::string into;
    folders.insert(moved(folder, into) ? into : folder);
  }
  memory.folders = std::move(folders);
  // Held folders and open files follow the move, so that work done through a handle still reaches
  // the same folder under its new path.
  for (std::string& held : memory.heldFolders) {
    std::string into;
    if (moved(held, into))
      held = into;
  }
  for (auto& open : memory.openFiles) {
    std::string into;
    if (moved(open.second.first, into))
      open.second.first = into;
  }
}

// The folder of the file just made is swapped for a link, as another
// user could do with renameat2's RENAME_EXCHANGE while the run goes on.
void swapFolder(MemoryPlatform& memory, const std::string& file) {
  // For "out/a" the folder is "out": it moves to swapFolderTo with the new file in it, and "out"
  // becomes a link to swapLinkTo. Handles now lead to the moved folder, while a path spelled "out"
  // meets the link.
  std::string folder = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
  moveFolder(memory, folder, memory.swapFolderTo);
  memory.folders.erase(folder);
  memory.links[folder] = memory.swapLinkTo;
}

// Made new only, as on a system: a name that is taken refuses.
SystemError createFile(void* context, intptr_t folder, const char* name, intptr_t* file) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(heldPath(memory, folder), name);
  // Counts attempts, so a refused name is included.
  ++memory.creates;
  auto refused = memory.refusedFiles.find(path);
  if (refused != memory.refusedFiles.end())
    return refused->second;
  if (memory.files.count(path) || memory.folders.count(path) || memory.inTheWay.count(path) ||
      memory.links.count(path) || path == memory.storeIsAt)
    return EEXIST;
  *file = 7 + memory.filesBegun;
  // Handles start at 7 and rise with filesBegun, which counts only files really made, so no two
  // files share one.
  memory.openFiles[*file] = {path, 0};
  memory.files[path].clear();
  ++memory.filesBegun;
  // A copy of the output so far, which shows what had been printed when this file was begun.
  memory.outputAtBegin.push_back(memory.output);
  if (path == memory.swapFolderAt)
    swapFolder(memory, path);
  // Read back from openFiles, because swapFolder may just have changed the path.
  memory.openFile = memory.openFiles[*file].first;
  return 0;
}

SystemError checkReplace(void* context, intptr_t, intptr_t folder, const char* name) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(heldPath(memory, folder), name);
  ++memory.replaceChecks;
  // The store is recognised before any other obstacle at the path. A name that is free, or that an
  // ordinary file has, gives 0.
  if (path == memory.storeIsAt)
    return kIsTheStore;
  auto way = memory.inTheWay.find(path);
  if (way != memory.inTheWay.end())
    return way->second;
  return memory.folders.count(path) ? EISDIR : 0;
}

// A failing file fails once failingFileAfter bytes of it are in, or at its
// close when it never gets that far.
SystemError writeFile(void* context, intptr_t file, const unsigned char* bytes, size_t count) {
  MemoryPlatform& memory = in(context);
  ++memory.appends;
  if (count > memory.largestAppend)
    memory.largestAppend = count;
  // A reference to the open file's entry, so that taken adds up over its writes and path is the
  // present one if the folder has moved.
  auto& [path, taken] = memory.openFiles[file];
  std::string text(reinterpret_cast<const char*>(bytes), count);
  auto failing = memory.failingFiles.find(path);
  // With failingFileAfter 10 and 8 bytes taken, a write of 5 puts in 2 and fails, as a full disk
  // would; a write of exactly 2 still succeeds. Further bytes fail again with nothing added.
  if (failing != memory.failingFiles.end() && taken + text.size() > memory.failingFileAfter) {
    text.resize(memory.failingFileAfter - taken);
    memory.files[path] += text;
    taken += text.size();
    return failing->second;
  }
  memory.files[path] += text;
  taken += text.size();
  return 0;
}

SystemError closeFile(void* context, intptr_t file, bool empty) {
  MemoryPlatform& memory = in(context);
  // Copied, since the erase that follows destroys the entry it comes from.
  std::string path = memory.openFiles[file].first;
  memory.openFiles.erase(file);
  auto failing = memory.failingFiles.find(path);
  // Clears the contents but leaves the file under its name; taking the name away is left to
  // removeFile.
  if (empty)
    memory.files[path].clear();
  SystemError error = failing != memory.failingFiles.end() ? failing->second : 0;
  // Another file may have been begun since, and openFile then names that one and must stay.
  if (path == memory.openFile)
    memory.openFile.clear();
  return error;
}

SystemError removeFile(void* context, intptr_t folder, const char* name) {
  MemoryPlatform& memory = in(context);
  ++memory.removals;
  std::string path = pathOf(heldPath(memory, folder), name);
  // A link is removed itself, not what it leads to. A folder is not removed by this call: its name
  // gives ENOENT.
  return memory.files.erase(path) || memory.links.erase(path) ? 0 : ENOENT;
}

SystemError renameFile(void* context, intptr_t fromFolder, const char* from, intptr_t toFolder,
                       const char* to, bool replace) {
  MemoryPlatform& memory = in(context);
  std::string fromPath = pathOf(heldPath(memory, fromFolder), from);
  std::string toPath = pathOf(heldPath(memory, toFolder), to);
  // The refusal goes by the new name, and is given before the source is even looked for.
  auto refused = memory.refusedFiles.find(toPath);
  if (refused != memory.refusedFiles.end())
    return refused->second;
  if (!replace && memory.files.count(toPath))
    return EEXIST;
  auto file = memory.files.find(fromPath);
  if (file == memory.files.end())
    return ENOENT;
  // The bytes are taken out before the target is written, so renaming a file to its own name keeps
  // them.
  std::string bytes = std::move(file->second);
  memory.files.erase(file);
  memory.files[toPath] = std::move(bytes);
  // A file's time goes with it.
  auto time = memory.fileTimes.find(fromPath);
  if (time != memory.fileTimes.end()) {
    int64_t kept = time->second;
    memory.fileTimes.erase(time);
    memory.fileTimes[toPath] = kept;
  }
  return 0;
}

// The lock's number is the folder's handle, and unlockFolder finds the path through it. The folder
// must therefore stay held, under the same path, until it is unlocked; after closeFolder the entry
// in locked would not be found.
SystemError lockFolder(void* context, intptr_t folder, intptr_t* lock) {
  MemoryPlatform& memory = in(context);
  const std::string& held = heldPath(memory, folder);
  std::string path = held.empty() ? std::string(".") : held;
  auto failing = memory.failingLocks.find(path);
  if (failing != memory.failingLocks.end())
    return failing->second;
  if (!memory.locked.insert(path).second)
    return kFolderBusy;
  *lock = folder;
  return 0;
}

void unlockFolder(void* context, intptr_t, intptr_t lock) {
  MemoryPlatform& memory = in(context);
  std::string path = heldPath(memory, lock);
  memory.locked.erase(path.empty() ? "." : path);
}

uint32_t processNumber(void* context) { return in(context).processNumber; }

// The same name on any machine; snprintf cuts it to the room.
void hostName(void*, char* into, size_t room) { snprintf(into, room, "host"); }

void watchInterrupts(void* context) { in(context).watchingInterrupts = true; }

int interrupted(void* context) {
  MemoryPlatform& memory = in(context);
  // Looks count from 0, and an interrupt stays once it has come: with interruptAt 2 the first two
  // looks give 0, the third and later ones the signal. A negative interruptAt means none comes.
  long look = memory.interruptLooks++;
  return memory.interruptAt >= 0 && look >= memory.interruptAt ? memory.interruptSignal : 0;
}

int64_t storeModified(void* context, intptr_t) { return in(context).storeTime; }

// Only an open file takes a time: one set after its close would be set by
// a name, which may lead to another file by then.
SystemError setFileTime(void* context, intptr_t file, int64_t time) {
  MemoryPlatform& memory = in(context);
  auto open = memory.openFiles.find(file);
  if (open == memory.openFiles.end())
    return EBADF;
  // Stored under the file's present path, from which renameFile carries it to the new name.
  memory.fileTimes[open->second.first] = time;
  return 0;
}

const char* describeError(void*, SystemError error) {
  // The program's own codes are asked for first, as strerror knows only the system's.
  if (const char* own = ownErrorText(error))
    return own;
  return strerror(error);
}

// The connection: the script's server, and what the client sends it.
SystemError connectServer(void* context, const char* host, uint16_t port,
                          intptr_t* connection) {
  MemoryPlatform& memory = in(context);
  // Failed attempts count too. Nothing of the script is wound back here, so a second connection
  // goes on at the chunk the first one had reached.
  ++memory.connections;
  if (memory.connectError != 0)
    return memory.connectError;
  memory.connectedHost = host;
  memory.connectedPort = port;
  memory.connectionOpen = true;
  *connection = 5;
  return 0;
}

SystemError startTls(void* context, intptr_t, const char* host, const char* caFile,
                     char* why, size_t whyRoom) {
  MemoryPlatform& memory = in(context);
  memory.tlsHost = host;
  memory.tlsCaFile = caFile ? caFile : "";
  if (memory.tlsError != 0) {
    // Remembered so that sendBytes and receiveBytes refuse from now on.
    memory.tlsRefused = true;
    snprintf(why, whyRoom, "%s", memory.tlsWhy.c_str());
    return memory.tlsError;
  }
  if (whyRoom > 0)
    why[0] = '\0';
  memory.tlsOn = true;
  // The length of clientSent at this moment, which separates what the client sent in the clear
  // from what came after.
  memory.sentBeforeTls = memory.clientSent.size();
  return 0;
}

// A refused handshake leaves the connection good for closing alone, as
// on a system.
SystemError sendBytes(void* context, intptr_t, const void* bytes, size_t count) {
  MemoryPlatform& memory = in(context);
  if (memory.tlsRefused)
    return kSecureConnectionFailed;
  if (memory.serverSent >= memory.serverCutAfter || memory.clientCut)
    return kConnectionClosed;
  // With clientCutAfter 10 and 8 bytes sent, a send of 5 records 2, cuts the connection and fails.
  // A send of exactly 2 succeeds, and the next one that is not empty is cut.
  size_t room = memory.clientCutAfter - memory.clientSent.size();
  memory.clientSent.append(static_cast<const char*>(bytes), count < room ? count : room);
  memory.clientCut = count > room;
  return memory.clientCut ? kConnectionClosed : 0;
}

// Success with *got at 0 means that nothing has come yet; a closed connection is an error instead.
// No call really waits: wait matters only when slowServer is set, where 0 gets nothing.
SystemError receiveBytes(void* context, intptr_t, void* into, size_t room, int wait,
                         size_t* got) {
  MemoryPlatform& memory = in(context);
  *got = 0;
  if (memory.tlsRefused)
    return kSecureConnectionFailed;
  if (memory.serverSent >= memory.serverCutAfter || memory.clientCut)
    return kConnectionClosed;
  if (memory.chunkAt >= memory.server.size() || (memory.slowServer && wait == 0)) {
    ++memory.emptyReceives;
    return 0;
  }
  const ScriptedChunk& chunk = memory.server[memory.chunkAt];
  if (memory.chunkSent == 0 && !chunk.after.empty()) {
    // The chunk is held back until the client has sent the text in after. The search starts behind
    // the previous match, so two chunks that name the same text need it sent twice.
    size_t found = memory.clientSent.find(chunk.after, memory.afterFrom);
    if (found == std::string::npos) {
      ++memory.emptyReceives;
      return 0;
    }
    memory.afterFrom = found + chunk.after.size();
  }
  if (memory.chunkSent == 0)
    memory.sentBeforeChunk.push_back(memory.clientSent.size());
  // The least of three limits: with 40 bytes left in the chunk, room for 50 and 30 until the cut,
  // 30 are delivered, and the next call finds the connection closed. The last subtraction cannot
  // wrap, since serverSent was checked to be below the cut.
  size_t take = chunk.bytes.size() - memory.chunkSent;
  if (take > room)
    take = room;
  if (take > memory.serverCutAfter - memory.serverSent)
    take = memory.serverCutAfter - memory.serverSent;
  memcpy(into, chunk.bytes.data() + memory.chunkSent, take);
  memory.chunkSent += take;
  memory.serverSent += take;
  // One call never joins two chunks, so where the script divides its bytes decides how the client
  // receives them.
  if (memory.chunkSent == chunk.bytes.size()) {
    ++memory.chunkAt;
    memory.chunkSent = 0;
  }
  *got = take;
  return 0;
}

void closeConnection(void* context, intptr_t) { in(context).connectionOpen = false; }

// A secret that does not fit with its null is refused, as on a system.
SystemError giveSecret(const std::string& secret, char* into, size_t room, size_t* length) {
  *length = 0;
  if (secret.size() + 1 > room)
    return kTooLong;
  // The extra byte is the terminating null, which the length does not count: a secret of 7
  // characters needs a room of 8.
  memcpy(into, secret.c_str(), secret.size() + 1);
  *length = secret.size();
  return 0;
}

SystemError readSecret(void* context, const char* prompt, char* into, size_t room,
                       size_t* length) {
  MemoryPlatform& memory = in(context);
  // Noted before the error is looked at, so a prompt whose read fails is recorded as well.
  memory.prompts.push_back(prompt);
  *length = 0;
  if (memory.secretError != 0)
    return memory.secretError;
  return giveSecret(memory.secret, into, room, length);
}

// The system's runs strip the line end at the end of the output; so does
// this one.
SystemError runCommandOutput(void* context, const char* command, char* into, size_t room,
                             size_t* length) {
  MemoryPlatform& memory = in(context);
  memory.commandsRun.push_back(command);
  *length = 0;
  // Nothing is run: the output comes from the table, and a command without an entry there counts
  // as failed.
  auto output = memory.commandOutputs.find(command);
  if (output == memory.commandOutputs.end())
    return kCommandFailed;
  // A copy, so that the same command gives its full output again. One line end at most is taken
  // off: "pw\r\n" becomes "pw", and "pw\n\n" becomes "pw\n".
  std::string text = output->second;
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  return giveSecret(text, into, room, length);
}

void wipeSecret(void* context, void* secret, size_t size) {
  ++in(context).wipes;
  memset(secret, 0, size);
}

}  // namespace

// Covers the blocks not yet released and returns the total, overruns found by release included.
// Damaged guards are not restored, so the same block counts again at a second call or at its
// release.
long checkHeldBlocks(MemoryPlatform& memory) {
  for (const auto& [block, size] : memory.heldBlocks) {
    if (!guardsWhole(block, size))
      ++memory.overruns;
    poisonGuards(block, size, true);
  }
  return memory.overruns;
}

Platform memoryPlatform(MemoryPlatform& memory) {
  Platform platform;
  platform.context = &memory;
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
  // Copied at this point, unlike the state the functions look up at each call: separators and
  // colonInNames must be set before memoryPlatform is called.
  platform.separators = memory.separators;
  platform.colonInNames = memory.colonInNames;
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
