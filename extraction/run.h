// The extraction run: open the store, scan its index, extract every slot in
// order with a progress step after each, close the store.
#ifndef MSGEXTRACT_EXTRACTION_RUN_H
#define MSGEXTRACT_EXTRACTION_RUN_H

#include "platform/platform.h"

namespace msgextract {

// The exit status: 0 after an ordinary run, even when the store was damaged;
// 1 when the store cannot be opened or a message could not be written out;
// -1 when closing the store fails, whatever happened before.
int runExtraction(const Platform& platform, const char* path);

}  // namespace msgextract

#endif
