#include "store/store_file.h"

#include <cstring>

namespace msgextract {

SystemError open(StoreFile& store, const Platform& platform, const char* path) {
  store.platform = &platform;
  store.handle = 0;
  store.size = 0;
  store.position = 0;
  store.uses = 0;
  store.lastWindow = 0;
  for (ReadWindow& window : store.windows) {
    window.start = 0;
    window.length = 0;
    window.readAhead = kReadAheadMin;
    window.lastUse = 0;
  }
  store.body.start = 0;
  store.body.length = 0;
  store.body.readAhead = 0;
  store.body.bytes = nullptr;
  store.body.refused = false;
  return platform.openStore(platform.context, path, &store.handle,
                            &store.size);
}

void seekTo(StoreFile& store, uint64_t offset) { store.position = offset; }

uint64_t position(const StoreFile& store) { return store.position; }

static ReadWindow* windowHolding(StoreFile& store, uint64_t offset) {
  for (ReadWindow& window : store.windows)
    if (offset >= window.start && offset < window.start + window.length)
      return &window;
  return nullptr;
}

// Takes what the window holds from the current position on, up to count:
// points *bytes at it and moves the position past it.
static size_t takeFromWindow(StoreFile& store, ReadWindow& window,
                             const unsigned char** bytes, size_t count) {
  size_t offset = static_cast<size_t>(store.position - window.start);
  size_t available = window.length - offset;
  size_t take = count < available ? count : available;
  *bytes = window.bytes + offset;
  store.position += take;
  window.lastUse = ++store.uses;
  store.lastWindow = static_cast<size_t>(&window - store.windows);
  return take;
}

static size_t copyFromWindow(StoreFile& store, ReadWindow& window,
                             unsigned char* into, size_t count) {
  const unsigned char* bytes;
  size_t take = takeFromWindow(store, window, &bytes, count);
  memcpy(into, bytes, take);
  return take;
}

// Reads ahead into the window that ends at the current position or a
// little before it, going on with its sequence, or else from the current
// position into the least recently used one. Bodies laid out one after
// another are mostly reached a few bytes past where the window ended, and
// each body's blocks come in their own order, some just before that end:
// each such read starting again from the smallest size cost a call for
// nearly every body. So a window that goes on keeps the last bytes it held
// (up to the smallest read's worth), and the gap after its end, less than
// the smallest read, is read with the rest. A hop further away starts again
// from the smallest size, so that hopping along scattered blocks reads
// little more than their headers.
// It never asks for bytes at or past the size taken at open: a store that
// grows during the run reads as the store it was, so every window, and so
// every read served from one, lies below that size. A window that does not
// reach the current position (the store could not be read there) is left
// empty.
static ReadWindow& refill(StoreFile& store) {
  ReadWindow* chosen = nullptr;
  for (ReadWindow& window : store.windows) {
    uint64_t end = window.start + window.length;
    if (window.length > 0 && end <= store.position && store.position - end < kReadAheadMin)
      chosen = &window;
  }
  uint64_t from = store.position;
  size_t kept = 0;
  if (chosen) {
    if (chosen->readAhead < kReadAheadMax)
      chosen->readAhead *= 2;
    from = chosen->start + chosen->length;
    kept = chosen->length < kReadAheadMin ? chosen->length : size_t(kReadAheadMin);
    memmove(chosen->bytes, chosen->bytes + chosen->length - kept, kept);
  } else {
    chosen = &store.windows[0];
    for (ReadWindow& window : store.windows)
      if (window.lastUse < chosen->lastUse)
        chosen = &window;
    chosen->readAhead = kReadAheadMin;
  }
  const Platform& platform = *store.platform;
  uint64_t left = from < store.size ? store.size - from : 0;
  size_t wanted = left < chosen->readAhead ? static_cast<size_t>(left)
                                           : chosen->readAhead;
  chosen->start = from - kept;
  chosen->length = kept + platform.readStore(platform.context, store.handle, from,
                                             chosen->bytes + kept, wanted);
  if (chosen->start + chosen->length <= store.position)
    chosen->length = 0;
  return *chosen;
}

// Whether the body window holds count bytes from offset on.
static bool bodyHolds(const StoreFile& store, uint64_t offset, size_t count) {
  const BodyWindow& body = store.body;
  return body.bytes && offset >= body.start && count <= body.length &&
         offset - body.start <= body.length - count;
}

size_t read(StoreFile& store, void* into, size_t count) {
  unsigned char* out = static_cast<unsigned char*>(into);
  // Headers and records mostly come one after another from the window read
  // last: served from it without a search.
  ReadWindow& last = store.windows[store.lastWindow];
  if (count > 0 && store.position >= last.start && count <= last.length &&
      store.position - last.start <= last.length - count)
    return copyFromWindow(store, last, out, count);
  if (count == 0 || store.position >= store.size)
    return 0;
  // The header that follows a large body's data in the body window.
  if (bodyHolds(store, store.position, count)) {
    memcpy(out, store.body.bytes + (store.position - store.body.start), count);
    store.position += count;
    return count;
  }
  if (count > store.size - store.position)
    count = static_cast<size_t>(store.size - store.position);
  size_t done = 0;
  while (done < count) {
    size_t rest = count - done;
    ReadWindow* window = windowHolding(store, store.position);
    if (!window) {
      window = &refill(store);
      if (window->length == 0)
        break;  // the store ended early or could not be read
    }
    done += copyFromWindow(store, *window, out + done, rest);
  }
  return done;
}

// The body window, taken on first use; null when it cannot be had.
static BodyWindow* bodyWindow(StoreFile& store) {
  BodyWindow& body = store.body;
  if (!body.bytes && !body.refused) {
    const Platform& platform = *store.platform;
    body.bytes = static_cast<unsigned char*>(platform.allocate(platform.context, kBodyRead));
    body.refused = body.bytes == nullptr;
  }
  return body.bytes ? &body : nullptr;
}

// Serves a view from the body window, refilling it when it does not hold
// the position: a read that goes on from the last one asks for twice as
// much as that one (at most kBodyRead), any other for what the view asks
// (at least a small window's first read, at most kBodyRead). Returns 0 when
// the store gives nothing there.
static size_t viewLarge(StoreFile& store, BodyWindow* body, const unsigned char** bytes,
                        size_t count) {
  if (!bodyHolds(store, store.position, 1)) {
    const Platform& platform = *store.platform;
    bool follows = body->length > 0 && body->start + body->length == store.position;
    size_t ahead = follows ? 2 * body->readAhead : count;
    if (ahead < kReadAheadMin)
      ahead = kReadAheadMin;
    if (ahead > kBodyRead)
      ahead = kBodyRead;
    body->readAhead = ahead;
    uint64_t left = store.size - store.position;
    size_t wanted = ahead < left ? ahead : static_cast<size_t>(left);
    body->start = store.position;
    body->length = platform.readStore(platform.context, store.handle,
                                      store.position, body->bytes, wanted);
    if (body->length == 0)
      return 0;
  }
  size_t offset = static_cast<size_t>(store.position - body->start);
  size_t available = body->length - offset;
  size_t take = count < available ? count : available;
  *bytes = body->bytes + offset;
  store.position += take;
  return take;
}

size_t view(StoreFile& store, const unsigned char** bytes, size_t count,
            uint64_t bodyLeft) {
  if (count == 0 || store.position >= store.size)
    return 0;
  if (bodyHolds(store, store.position, 1))
    return viewLarge(store, &store.body, bytes, count);
  ReadWindow* window = windowHolding(store, store.position);
  if (!window && bodyLeft > kReadAheadMax) {
    if (BodyWindow* body = bodyWindow(store))
      return viewLarge(store, body, bytes, count);
  }
  if (!window) {
    window = &refill(store);
    if (window->length == 0)
      return 0;  // the store ended early or could not be read
  }
  return takeFromWindow(store, *window, bytes, count);
}

uint32_t readWord(StoreFile& store) {
  unsigned char bytes[4];
  if (read(store, bytes, 4) != 4)
    return 0;
  return wordAt(bytes);
}

int close(StoreFile& store) {
  const Platform& platform = *store.platform;
  if (store.body.bytes)
    platform.release(platform.context, store.body.bytes);
  store.body.bytes = nullptr;
  return platform.closeStore(platform.context, store.handle);
}

}  // namespace msgextract
