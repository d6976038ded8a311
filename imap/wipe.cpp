#include "imap/wipe.h"

namespace msgextract {

void wipeSecret(void* bytes, size_t length) {
  // Every store goes through a volatile pointer, so none of them is dead;
  // the empty assembly then tells the compiler the memory is read.
  volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i)
    at[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
#endif
}

}  // namespace msgextract
