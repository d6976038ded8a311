// Line-end translation of a text-mode output file, for the platforms whose
// runtime does not do it: each 0x0A becomes 0x0D 0x0A, nothing else changes.
#ifndef MSGEXTRACT_PLATFORM_TEXT_H
#define MSGEXTRACT_PLATFORM_TEXT_H

#include <cstddef>

namespace msgextract {

// Writes the translated text of body to out, which has room for twice the
// body (every byte a line feed), and returns the length of the text. One
// pass: no count of the line feeds first. The room past the text may be
// written too, never anything beyond twice the body.
size_t translateLineEnds(const unsigned char* body, size_t length,
                         unsigned char* out);

// The ways of doing it, from the plainest to the fastest; each gives the
// same text. translateLineEnds takes the fastest this processor has; the
// tests hold every way it has against a plain reading.
enum TextWay { kTextByRuns, kTextByShuffle, kTextByExpansion };

bool canTranslateBy(TextWay way);

size_t translateLineEndsBy(TextWay way, const unsigned char* body, size_t length,
                           unsigned char* out);

}  // namespace msgextract

#endif
