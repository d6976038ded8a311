// Line-end translation of a text-mode output file, for the platforms whose
// runtime does not do it: each 0x0A becomes 0x0D 0x0A, nothing else changes.
#ifndef MSGEXTRACT_PLATFORM_TEXT_H
#define MSGEXTRACT_PLATFORM_TEXT_H

#include <cstddef>

namespace msgextract {

// The number of bytes the translated text of body takes.
size_t translatedLength(const unsigned char* body, size_t length);

// Writes the translated text of body to out, which holds
// translatedLength(body, length) bytes.
void translateLineEnds(const unsigned char* body, size_t length,
                       unsigned char* out);

}  // namespace msgextract

#endif
