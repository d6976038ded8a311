// The folder of its own that a store's messages go into when several stores
// are read into one directory: the store's file name without its last
// extension, so that inbox.store goes into DIR/inbox.
#ifndef MSGEXTRACT_EXTRACTION_STORE_FOLDER_H
#define MSGEXTRACT_EXTRACTION_STORE_FOLDER_H

#include <cstddef>

namespace msgextract {

// Writes "DIRECTORY/STEM" into `into` (room bytes); false when it does not
// fit. STEM is the last part of storePath after a '/' or a '\' (both
// systems' separators, so that both builds name the same folder), without
// its last ".EXTENSION"; a name that would leave nothing, "." or ".."
// (".store", "..store") is kept whole.
bool storeFolder(const char* directory, const char* storePath, char* into, size_t room);

// The folder of stores[index] in a run that reads stores[0..index] and more
// into `directory`: its storeFolder, or, when a store before it in the run
// took that folder, the same with "-2", "-3", ... after it, the first that
// none took. Without this, old/inbox.store and new/inbox.store would both
// write into DIR/inbox, the second over the first. Names are compared
// without regard to ASCII case, as Windows and macOS compare them, so that
// the folders are the same on every system. numbers[0..index) hold what
// the stores before were given (0: no folder; 1: the name alone; n: "-n"),
// and numbers[index] gets this store's. False when the name does not fit.
bool storeFolderInRun(const char* directory, const char* const* stores, int index,
                      int* numbers, char* into, size_t room);

}  // namespace msgextract

#endif
