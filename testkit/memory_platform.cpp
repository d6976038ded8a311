#include "testkit/memory_platform.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace msgextract {
namespace {

MemoryPlatform& in(void* context) {
  return *static_cast<MemoryPlatform*>(context);
}

SystemError openStore(void* context, const char*, intptr_t* handle,
                      uint64_t* size) {
  MemoryPlatform& memory = in(context);
  if (memory.openError != 0)
    return memory.openError;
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
  in(context).storeOpen = false;
  return in(context).closeResult;
}

void* allocateCounted(void* context, size_t size, bool zeroed) {
  MemoryPlatform& memory = in(context);
  if (memory.allocations++ == memory.failAllocation)
    return nullptr;
  if (size > memory.largestAllocation)
    memory.largestAllocation = size;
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

SystemError writeTextFile(void* context, const char* name,
                          const unsigned char* body, size_t length) {
  MemoryPlatform& memory = in(context);
  auto failing = memory.failingFiles.find(name);
  if (failing != memory.failingFiles.end())
    return failing->second;
  std::string text(2 * length + 1, '\0');
  text.resize(translateLineEnds(body, length, reinterpret_cast<unsigned char*>(&text[0])));
  memory.files[name] = text;
  return 0;
}

const char* describeError(void*, SystemError error) { return strerror(error); }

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
  platform.writeTextFile = writeTextFile;
  platform.describeError = describeError;
  return platform;
}

}  // namespace msgextract
