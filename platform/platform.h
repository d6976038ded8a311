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

// An output file's name that leads to something other than a regular file
// (a FIFO, a socket, a device): no system gives it a code of its own, so
// this one lies outside every system's codes, and each platform's
// describeError names it with kNotRegularFileText.
const SystemError kNotRegularFile = -2;
const char kNotRegularFileText[] = "not a regular file";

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

  // Output files, as raw bytes, in a folder ("" for the current one); the
  // formats are the output layer's (output/). createFile creates or
  // truncates `name` in `folder` (through a symbolic link, if the name is
  // one) and sets *file, without waiting: where the name leads to anything
  // but a regular file it returns kNotRegularFile and leaves it as it is;
  // writeFile writes all of the bytes; closeFile
  // closes the file, emptying it first when `empty` is set, and returns the
  // close's error. removeFile empties the file the name leads to and
  // removes the name, unless it is a symbolic link: that is the user's, and
  // the file it leads to stays, empty. renameFile gives a file another
  // name in the folder, replacing a file of that name. Each returns 0 or
  // an error code; what a platform holds for them does not grow with a
  // file.
  SystemError (*createFile)(void* context, const char* folder, const char* name,
                            intptr_t* file);
  SystemError (*writeFile)(void* context, intptr_t file, const unsigned char* bytes,
                           size_t count);
  SystemError (*closeFile)(void* context, intptr_t file, bool empty);
  SystemError (*removeFile)(void* context, const char* folder, const char* name);
  SystemError (*renameFile)(void* context, const char* folder, const char* from,
                            const char* to);

  // A short human-readable reason for a system error code.
  const char* (*describeError)(void* context, SystemError error);
};

// The platform of the system the command was built for. Also makes the
// process safe to run: descriptors 0, 1 and 2 are open (so neither the store
// nor an output file can become standard output) and a vanished reader of
// standard output does not kill the process.
Platform systemPlatform();

// Releases what the system's platform keeps between calls.
void releasePlatform(Platform& platform);

}  // namespace msgextract

#endif
