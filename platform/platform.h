// The platform layer: every operating-system call the command makes goes
// through this table of functions, so the extraction and the store code
// above it read the same on every system. posix.cpp fills it for Unix,
// windows.cpp for 32-bit Windows; the tests and the fuzzer fill it with an
// in-memory store and output sink (testkit/memory_platform.h), which is also
// how they fail an allocation or a file write on purpose.
#ifndef MSGEXTRACT_PLATFORM_PLATFORM_H
#define MSGEXTRACT_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// A system error code (errno on Unix); 0 means success.
typedef int SystemError;

struct Platform {
  void* context;

  // The store, opened read-only. On success sets *handle and *size, the
  // number of bytes a read can reach (the file's whole size), and returns 0.
  // `path` is UTF-8 where the system names files otherwise (Windows).
  SystemError (*openStore)(void* context, const char* path, intptr_t* handle,
                           uint64_t* size);
  // Reads up to count bytes starting at position into `into`; returns the
  // number delivered: fewer at the end of the store, none at or past it or
  // on an I/O error.
  size_t (*readStore)(void* context, intptr_t handle, uint64_t position,
                      void* into, size_t count);
  // 0 when the store closes, -1 when it does not.
  int (*closeStore)(void* context, intptr_t handle);

  // Memory that can fail: null when the block cannot be had.
  void* (*allocateZeroed)(void* context, size_t size);
  void* (*allocate)(void* context, size_t size);  // contents undefined
  void (*release)(void* context, void* block);

  // Standard output: whether it is a character device (asked once), and one
  // write request of bytes exactly as given. Failures are dropped.
  bool (*outputIsCharDevice)(void* context);
  void (*writeOutput)(void* context, const char* bytes, size_t count);
  // Standard error: one line, written as given.
  void (*writeError)(void* context, const char* bytes, size_t count);
  // Whether standard output (stream 1) or standard error (stream 2) is a
  // terminal or console that a person watches: not a file, a pipe, nor a
  // character device such as /dev/null.
  bool (*isTerminal)(void* context, int stream);

  // Folders. makeFolder makes `path` and every missing folder above it;
  // 0 when `path` is a folder afterwards, made now or before, else the
  // error. listFolder hands the name of each entry of folder `path` (not
  // "." nor "..") to visit until visit returns false; 0, or the error of
  // reading the folder. nameExists says whether anything has that name (a
  // symbolic link counts, wherever it leads).
  SystemError (*makeFolder)(void* context, const char* path);
  SystemError (*listFolder)(void* context, const char* path,
                            bool (*visit)(void* state, const char* name),
                            void* state);
  bool (*nameExists)(void* context, const char* path);

  // The output files, one open at a time, written as text in pieces: every
  // 0x0A becomes 0x0D 0x0A, every other byte is written unchanged.
  // beginTextFile creates or truncates the file at path `name` (N.txt in
  // the current directory, or in the folder the run writes into);
  // appendText adds bytes to it; endTextFile closes it. When `failure` is
  // non-zero (the caller met an error) or closing fails, the file is
  // emptied and its name removed unless the name is a symbolic link, so
  // that nothing cut short stays behind. Each returns 0 or an error code;
  // after beginTextFile succeeded, endTextFile is always called, also
  // after a failed append. endTextFile returns `failure` when it is
  // non-zero, else the close's error. What a platform holds for this does
  // not grow with the file.
  SystemError (*beginTextFile)(void* context, const char* name);
  SystemError (*appendText)(void* context, const unsigned char* bytes,
                            size_t count);
  SystemError (*endTextFile)(void* context, SystemError failure);

  // A short human-readable reason for a system error code.
  const char* (*describeError)(void* context, SystemError error);
};

// The platform of the system the command was built for. Also makes the
// process safe to run: descriptors 0, 1 and 2 are open (so neither the store
// nor an output file can become standard output) and a vanished reader of
// standard output does not kill the process.
Platform systemPlatform();

// Releases what the system's platform keeps between calls (the open output
// file's state, and on POSIX the room its text is gathered in).
void releasePlatform(Platform& platform);

}  // namespace msgextract

#endif
