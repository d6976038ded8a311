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

}  // namespace msgextract

#endif
