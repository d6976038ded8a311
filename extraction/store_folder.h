// The folder of its own that a store's messages go into when several stores
// are read into one directory: the store's stem (output/stem.h), so that
// inbox.store goes into DIR/inbox.
#ifndef MSGEXTRACT_EXTRACTION_STORE_FOLDER_H
#define MSGEXTRACT_EXTRACTION_STORE_FOLDER_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace msgextract {

// Writes "DIRECTORY/STEM" into `into` (room bytes); false when it does not
// fit. `separators` are the system's ("/", or "/\\" on Windows).
bool storeFolder(const char* directory, const char* storePath, const char* separators,
                 char* into, size_t room);

// The folders given so far in a run, by name without regard to ASCII case
// (as Windows and macOS compare names), so that the folders are the same on
// every system. A hash table: each store's folder is found in about the
// same time however many stores came before it.
struct FolderName {
  char* name;     // lower case; null for an empty slot
  uint64_t hash;
  int next;       // the number to try next for stores of this stem
  bool taken;     // a store was given this folder
};

struct FolderNames {
  const Platform* platform;
  FolderName* slots;
  size_t capacity;  // a power of two, at least twice what can be filled
  size_t used;
};

// Room for `stores` stores; false when the memory cannot be had.
bool startFolderNames(FolderNames& names, const Platform& platform, int stores);
void releaseFolderNames(FolderNames& names);

// The folder of the next store of the run: its storeFolder, or, when a
// store before it took that folder, the same with "-2", "-3", ... after it,
// the first that none took. Without this, old/inbox.store and
// new/inbox.store would both write into DIR/inbox, the second over the
// first. False when the name does not fit (no folder is taken then) or no
// memory can be had for it.
bool storeFolderInRun(FolderNames& names, const char* directory, const char* storePath,
                      char* into, size_t room);

}  // namespace msgextract

#endif
