#include "testkit/memory_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace msgextract {
namespace {

MemoryPlatform& in(void* context) {
  return *static_cast<MemoryPlatform*>(context);
}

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
    std::swap(memory.store, named->second);
    memory.openByPath = path;
  }
  memory.storeOpen = true;
  memory.sizeAtOpen = memory.store.size();
  *handle = 3;
  *size = memory.store.size();
  return 0;
}

size_t readStore(void* context, intptr_t, uint64_t position, void* into,
                 size_t count) {
  MemoryPlatform& memory = in(context);
  if (memory.reads == memory.resizeAtRead) {
    if (memory.store.size() > memory.cutTo)
      memory.store.resize(memory.cutTo);
    memory.store.insert(memory.store.end(), memory.appended.begin(),
                        memory.appended.end());
  }
  if (memory.reads++ == memory.changeAtRead)
    memory.store = memory.changedStore;
  if (position >= memory.store.size())
    return 0;
  size_t available = memory.store.size() - static_cast<size_t>(position);
  size_t take = count < available ? count : available;
  memcpy(into, memory.store.data() + position, take);
  memory.bytesRead += take;
  if (position + take > memory.furthestRead)
    memory.furthestRead = position + take;
  return take;
}

int closeStore(void* context, intptr_t) {
  MemoryPlatform& memory = in(context);
  if (!memory.openByPath.empty())
    std::swap(memory.store, memory.storesByPath[memory.openByPath]);
  memory.openByPath.clear();
  memory.storeOpen = false;
  return memory.closeResult;
}

void* allocateCounted(void* context, size_t size, bool zeroed) {
  MemoryPlatform& memory = in(context);
  if (memory.allocations++ == memory.failAllocation)
    return nullptr;
  if (size > memory.largestAllocation)
    memory.largestAllocation = size;
  memory.allocationSizes.push_back(size);
  void* block = zeroed ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
  if (block)
    ++memory.blocksHeld;
  return block;
}

void* allocateZeroed(void* context, size_t size) {
  return allocateCounted(context, size, true);
}

void* allocate(void* context, size_t size) {
  return allocateCounted(context, size, false);
}

void release(void* context, void* block) {
  if (block)
    --in(context).blocksHeld;
  free(block);
}

bool outputIsCharDevice(void* context) { return in(context).charDevice; }

void writeOutput(void* context, const char* bytes, size_t count) {
  in(context).output.append(bytes, count);
  in(context).outputWrites.push_back(count);
}

void writeError(void* context, const char* bytes, size_t count) {
  in(context).errors.append(bytes, count);
}

bool isTerminal(void* context, int stream) {
  return stream == 2 ? in(context).errorTerminal : in(context).outputTerminal;
}

// Folders are made one level at a time, as a system does, so that a
// failing folder also stops every folder below it.
SystemError makeFolder(void* context, const char* path) {
  MemoryPlatform& memory = in(context);
  std::string whole = path;
  for (size_t at = 1; at <= whole.size(); ++at) {
    if (at < whole.size() && whole[at] != '/')
      continue;
    std::string prefix = whole.substr(0, at);
    if (memory.files.count(prefix))
      return ENOTDIR;
    auto failing = memory.failingFolders.find(prefix);
    if (failing != memory.failingFolders.end() && !memory.folders.count(prefix))
      return failing->second;
    memory.folders.insert(prefix);
  }
  return 0;
}

SystemError listFolder(void* context, const char* path,
                       bool (*visit)(void* state, const char* name), void* state) {
  MemoryPlatform& memory = in(context);
  if (*path == '\0')
    path = ".";
  auto failing = memory.failingLists.find(path);
  if (failing != memory.failingLists.end())
    return failing->second;
  std::string prefix = std::string(path) + "/";
  if (strcmp(path, ".") != 0 && !memory.folders.count(path))
    return ENOENT;
  if (strcmp(path, ".") == 0)
    prefix.clear();
  std::set<std::string> paths;
  for (const auto& file : memory.files)
    paths.insert(file.first);
  for (const auto& way : memory.inTheWay)
    paths.insert(way.first);
  if (!memory.storeIsAt.empty())
    paths.insert(memory.storeIsAt);
  paths.insert(memory.folders.begin(), memory.folders.end());
  std::set<std::string> names;
  for (const std::string& each : paths)
    if (each.size() > prefix.size() && each.compare(0, prefix.size(), prefix) == 0)
      names.insert(each.substr(prefix.size()));
  for (const std::string& name : names)
    if (name.find('/') == std::string::npos && !visit(state, name.c_str()))
      break;
  return 0;
}

bool nameExists(void* context, const char* path) {
  MemoryPlatform& memory = in(context);
  return memory.files.count(path) || memory.folders.count(path);
}

std::string pathOf(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/')
    path += "/";
  return path + name;
}

// Made new only, as on a system: a name that is taken refuses.
SystemError createFile(void* context, const char* folder, const char* name,
                       intptr_t* file) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(folder, name);
  ++memory.creates;
  auto refused = memory.refusedFiles.find(path);
  if (refused != memory.refusedFiles.end())
    return refused->second;
  if (memory.files.count(path) || memory.folders.count(path) || memory.inTheWay.count(path) ||
      path == memory.storeIsAt)
    return EEXIST;
  memory.openFile = path;
  *file = 7 + memory.filesBegun;
  memory.openFiles[*file] = {path, 0};
  memory.files[path].clear();
  ++memory.filesBegun;
  memory.outputAtBegin.push_back(memory.output);
  return 0;
}

SystemError checkReplace(void* context, intptr_t, const char* folder, const char* name) {
  MemoryPlatform& memory = in(context);
  std::string path = pathOf(folder, name);
  ++memory.replaceChecks;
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
  auto& [path, taken] = memory.openFiles[file];
  std::string text(reinterpret_cast<const char*>(bytes), count);
  auto failing = memory.failingFiles.find(path);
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
  std::string path = memory.openFiles[file].first;
  memory.openFiles.erase(file);
  auto failing = memory.failingFiles.find(path);
  if (empty)
    memory.files[path].clear();
  SystemError error = failing != memory.failingFiles.end() ? failing->second : 0;
  if (path == memory.openFile)
    memory.openFile.clear();
  return error;
}

SystemError removeFile(void* context, const char* folder, const char* name) {
  MemoryPlatform& memory = in(context);
  ++memory.removals;
  return memory.files.erase(pathOf(folder, name)) ? 0 : ENOENT;
}

SystemError renameFile(void* context, const char* folder, const char* from,
                       const char* to, bool replace) {
  MemoryPlatform& memory = in(context);
  auto refused = memory.refusedFiles.find(pathOf(folder, to));
  if (refused != memory.refusedFiles.end())
    return refused->second;
  if (!replace && memory.files.count(pathOf(folder, to)))
    return EEXIST;
  auto file = memory.files.find(pathOf(folder, from));
  if (file == memory.files.end())
    return ENOENT;
  std::string bytes = std::move(file->second);
  memory.files.erase(file);
  memory.files[pathOf(folder, to)] = std::move(bytes);
  return 0;
}

SystemError lockFolder(void* context, const char* folder, intptr_t* lock) {
  MemoryPlatform& memory = in(context);
  std::string path = *folder ? folder : ".";
  auto failing = memory.failingLocks.find(path);
  if (failing != memory.failingLocks.end())
    return failing->second;
  if (!memory.locked.insert(path).second)
    return kFolderBusy;
  *lock = 9;
  return 0;
}

void unlockFolder(void* context, const char* folder, intptr_t) {
  in(context).locked.erase(*folder ? folder : ".");
}

uint32_t processNumber(void* context) { return in(context).processNumber; }

void hostName(void*, char* into, size_t room) { snprintf(into, room, "host"); }

void watchInterrupts(void* context) { in(context).watchingInterrupts = true; }

int interrupted(void* context) {
  MemoryPlatform& memory = in(context);
  long look = memory.interruptLooks++;
  return memory.interruptAt >= 0 && look >= memory.interruptAt ? memory.interruptSignal : 0;
}

int64_t storeModified(void* context, intptr_t) { return in(context).storeTime; }

SystemError setFileTime(void* context, const char* folder, const char* name, int64_t time) {
  in(context).fileTimes[pathOf(folder, name)] = time;
  return 0;
}

const char* describeError(void*, SystemError error) {
  if (const char* own = ownErrorText(error))
    return own;
  return strerror(error);
}

// The connection: the script's server, and what the client sends it.
SystemError connectServer(void* context, const char* host, uint16_t port,
                          intptr_t* connection) {
  MemoryPlatform& memory = in(context);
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
    memory.tlsRefused = true;
    snprintf(why, whyRoom, "%s", memory.tlsWhy.c_str());
    return memory.tlsError;
  }
  if (whyRoom > 0)
    why[0] = '\0';
  memory.tlsOn = true;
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
  size_t room = memory.clientCutAfter - memory.clientSent.size();
  memory.clientSent.append(static_cast<const char*>(bytes), count < room ? count : room);
  memory.clientCut = count > room;
  return memory.clientCut ? kConnectionClosed : 0;
}

SystemError receiveBytes(void* context, intptr_t, void* into, size_t room, int,
                         size_t* got) {
  MemoryPlatform& memory = in(context);
  *got = 0;
  if (memory.tlsRefused)
    return kSecureConnectionFailed;
  if (memory.serverSent >= memory.serverCutAfter || memory.clientCut)
    return kConnectionClosed;
  if (memory.chunkAt >= memory.server.size()) {
    ++memory.emptyReceives;
    return 0;
  }
  const ScriptedChunk& chunk = memory.server[memory.chunkAt];
  if (memory.chunkSent == 0 && !chunk.after.empty()) {
    size_t found = memory.clientSent.find(chunk.after, memory.afterFrom);
    if (found == std::string::npos) {
      ++memory.emptyReceives;
      return 0;
    }
    memory.afterFrom = found + chunk.after.size();
  }
  size_t take = chunk.bytes.size() - memory.chunkSent;
  if (take > room)
    take = room;
  if (take > memory.serverCutAfter - memory.serverSent)
    take = memory.serverCutAfter - memory.serverSent;
  memcpy(into, chunk.bytes.data() + memory.chunkSent, take);
  memory.chunkSent += take;
  memory.serverSent += take;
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
  memcpy(into, secret.c_str(), secret.size() + 1);
  *length = secret.size();
  return 0;
}

SystemError readSecret(void* context, const char* prompt, char* into, size_t room,
                       size_t* length) {
  MemoryPlatform& memory = in(context);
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
  auto output = memory.commandOutputs.find(command);
  if (output == memory.commandOutputs.end())
    return kCommandFailed;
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
  platform.watchInterrupts = watchInterrupts;
  platform.interrupted = interrupted;
  platform.storeModified = storeModified;
  platform.setFileTime = setFileTime;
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
