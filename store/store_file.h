// The open message store: read-only, read by byte offset, one current
// position. Positions are 64-bit so that an offset read from the store plus
// a record's size never wraps; a read at or past the end of the store
// delivers nothing, and one that reaches the end delivers what is there.
// Small reads are served from a few read-ahead windows, so that walking the
// index or a chain of block headers costs no system call per record.
#ifndef MSGEXTRACT_STORE_STORE_FILE_H
#define MSGEXTRACT_STORE_STORE_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace msgextract {

// Reads that follow one another, or land a little past where the last one
// ended, read ahead further and further, up to the largest size; a read
// elsewhere starts again from the smallest, so that hopping along a chain
// of scattered blocks does not copy 64 KiB per header.
enum { kReadAheadMin = 4 * 1024, kReadAheadMax = 64 * 1024 };

// A run reads from a few places in turn: the entry records in slot order,
// the first blocks of the bodies, and each body's other blocks. One window
// of read-ahead for each keeps every one of them sequential, where a single
// buffer would be refilled from scratch at nearly every record and header.
enum { kReadWindowCount = 4 };

struct ReadWindow {
  uint64_t start;     // store offset of bytes[0]
  size_t length;      // bytes held
  size_t readAhead;   // how much the next refill asks for
  uint64_t lastUse;   // for replacing the least recently used window
  // A read's worth, after up to kReadAheadMin bytes kept from the last one.
  unsigned char bytes[kReadAheadMin + kReadAheadMax];
};

// A large body is moved in pieces as large as the system's best reads and
// writes: one more window, on the heap, taken the first time a view is
// asked for a body with more left than a small window holds, and kept to
// the close. It reads ahead as the small ones do, from what was asked up to
// 1 MiB while its reads follow one another, so that a body of many small
// blocks laid end to end is read 1 MiB at a time, headers included, and one
// of scattered blocks reads little more than its blocks. A store of small
// bodies never takes it.
enum { kBodyRead = 1024 * 1024 };

struct BodyWindow {
  uint64_t start;        // store offset of bytes[0]
  size_t length;         // bytes held
  size_t readAhead;      // what the last refill asked for
  unsigned char* bytes;  // kBodyRead bytes; null until needed, or not had
  bool refused;          // the allocation failed once: small windows serve
};

struct StoreFile {
  const Platform* platform;
  intptr_t handle;
  uint64_t size;      // bytes a read can reach
  uint64_t position;  // where the next read starts
  uint64_t uses;      // reads served so far, the clock of lastUse
  size_t lastWindow;  // the window that served the last read
  ReadWindow windows[kReadWindowCount];
  BodyWindow body;
};

// Opens the store at path; 0 on success, else the system's error code.
SystemError open(StoreFile& store, const Platform& platform, const char* path);

void seekTo(StoreFile& store, uint64_t offset);

// Reads up to count bytes from the current position into `into` and moves
// the position past them; returns how many were delivered.
size_t read(StoreFile& store, void* into, size_t count);

// Points *bytes at up to count bytes from the current position, where a
// read window holds them, and moves the position past them: a body's data
// goes from the store to its file with no copy in between. bodyLeft is what
// is still to come of the body (count included): more than a small window
// holds, and the body window serves. Returns how many: at most a window's
// worth, fewer at the end of the store, none at or past it or when the
// store cannot be read. The bytes stay valid until the next call on the
// store.
size_t view(StoreFile& store, const unsigned char** bytes, size_t count,
            uint64_t bodyLeft);

// The little-endian 32-bit word at the current position; 0 when fewer than
// four bytes are left, so an index running off the end of the store ends.
uint32_t readWord(StoreFile& store);

uint64_t position(const StoreFile& store);

// 0 when the store closes, -1 when closing fails; the body window goes
// either way.
int close(StoreFile& store);

// Little-endian decoding of store values.
inline uint32_t wordAt(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace msgextract

#endif
