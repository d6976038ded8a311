#include "store/store_file.h"

#include <cstring>

namespace msgextract {

SystemError open(StoreFile& store, const Platform& platform, const char* path) {
  store.platform = &platform;
  store.handle = 0;
  store.size = 0;
  store.position = 0;
  store.bufferStart = 0;
  store.bufferLength = 0;
  store.readAhead = kReadAheadMin;
  return platform.openStore(platform.context, path, &store.handle,
                            &store.size);
}

void seekTo(StoreFile& store, uint64_t offset) { store.position = offset; }

void skip(StoreFile& store, uint64_t count) { store.position += count; }

uint64_t position(const StoreFile& store) { return store.position; }

// Copies what the buffer holds from the current position on, up to count.
static size_t takeFromBuffer(StoreFile& store, unsigned char* into,
                             size_t count) {
  if (store.position < store.bufferStart ||
      store.position >= store.bufferStart + store.bufferLength)
    return 0;
  size_t offset = static_cast<size_t>(store.position - store.bufferStart);
  size_t available = store.bufferLength - offset;
  size_t take = count < available ? count : available;
  memcpy(into, store.buffer + offset, take);
  store.position += take;
  return take;
}

static void refill(StoreFile& store) {
  bool sequential = store.position == store.bufferStart + store.bufferLength;
  if (!sequential)
    store.readAhead = kReadAheadMin;
  else if (store.readAhead < kReadAheadMax)
    store.readAhead *= 2;
  const Platform& platform = *store.platform;
  store.bufferStart = store.position;
  store.bufferLength = platform.readStore(platform.context, store.handle,
                                          store.position, store.buffer,
                                          store.readAhead);
}

size_t read(StoreFile& store, void* into, size_t count) {
  unsigned char* out = static_cast<unsigned char*>(into);
  if (count == 0 || store.position >= store.size)
    return 0;
  if (count > store.size - store.position)
    count = static_cast<size_t>(store.size - store.position);
  size_t done = takeFromBuffer(store, out, count);
  if (done == count)
    return done;
  size_t rest = count - done;
  if (rest >= kReadAheadMin) {
    // Block data goes straight into the caller's buffer.
    const Platform& platform = *store.platform;
    size_t got = platform.readStore(platform.context, store.handle,
                                    store.position, out + done, rest);
    store.position += got;
    return done + got;
  }
  refill(store);
  return done + takeFromBuffer(store, out + done, rest);
}

uint32_t readWord(StoreFile& store) {
  unsigned char bytes[4];
  if (read(store, bytes, 4) != 4)
    return 0;
  return wordAt(bytes);
}

int close(StoreFile& store) {
  const Platform& platform = *store.platform;
  return platform.closeStore(platform.context, store.handle);
}

}  // namespace msgextract
