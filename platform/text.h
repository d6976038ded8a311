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

// The two ways of translating: copying the runs between line feeds, which
// any processor can, and shuffling sixteen bytes a round, several times
// faster on text with short lines, where the processor has SSSE3.
enum TextPath { kTextByRuns, kTextShuffled };

// The way translateLineEnds takes on this processor: the fastest it has.
TextPath textPathInUse();

// Translates as translateLineEnds does, by the given way; kTextShuffled
// where the processor cannot do it goes by runs. For the tests, which hold
// each way against a plain reading.
size_t translateLineEndsBy(TextPath path, const unsigned char* body,
                           size_t length, unsigned char* out);

}  // namespace msgextract

#endif
