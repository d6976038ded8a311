// Secrets (a password, a token, what is encoded from them) are only ever
// written into buffers their caller owns, and the caller wipes each one as
// soon as it has been sent. A plain memset before a buffer goes out of use
// is a dead store the compiler may drop; this one it may not.
#ifndef MSGEXTRACT_IMAP_WIPE_H
#define MSGEXTRACT_IMAP_WIPE_H

#include <cstddef>

namespace msgextract {

void wipeSecret(void* bytes, size_t length);

}  // namespace msgextract

#endif
