// The CRC-32 that a zip archive keeps of each file (the reflected
// polynomial 0xEDB88320), for the browser platform, whose files go into a
// zip: computed here, on the text as it is handed over, it costs a fraction
// of what the page's script would take for it.
#ifndef MSGEXTRACT_PLATFORM_CRC32_H
#define MSGEXTRACT_PLATFORM_CRC32_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// The CRC of the bytes that followed those whose CRC was `crc` (0 before
// the first byte).
uint32_t updateCrc32(uint32_t crc, const unsigned char* bytes, size_t count);

}  // namespace msgextract

#endif
