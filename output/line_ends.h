// Line-end translation of output text, for every format that changes line
// ends. A numbered .txt file gets each 0x0A as 0x0D 0x0A and nothing else
// changed; an .eml file gets canonical line ends: a lone 0x0A becomes
// 0x0D 0x0A, one that already follows 0x0D stays as it is, and so does
// every other byte, a lone 0x0D included.
#ifndef MSGEXTRACT_OUTPUT_LINE_ENDS_H
#define MSGEXTRACT_OUTPUT_LINE_ENDS_H

#include <cstddef>

namespace msgextract {

// Writes the translated text of body to out, which has room for twice the
// body (every byte a line feed), and returns the length of the text. One
// pass: no count of the line feeds first. The room past the text may be
// written too, never anything beyond twice the body.
size_t translateLineEnds(const unsigned char* body, size_t length,
                         unsigned char* out);

// The same for canonical line ends, for a body handed over in pieces:
// afterReturn says whether the byte before this piece was 0x0D (false at
// a message's start), and is left saying whether its last byte is.
size_t canonicalLineEnds(const unsigned char* body, size_t length, bool& afterReturn,
                         unsigned char* out);

// Unix line ends, as a Maildir holds them: each 0x0D 0x0A becomes 0x0A,
// and every other byte, a lone 0x0D included, stays. A 0x0D that ends a
// piece is held back (returnHeld) until the next piece says whether an
// 0x0A follows it; endUnixLineEnds writes it when none came. Never writes
// more than the piece and the one byte held.
size_t unixLineEnds(const unsigned char* body, size_t length, bool& returnHeld,
                    unsigned char* out);
size_t endUnixLineEnds(bool& returnHeld, unsigned char* out);

// The ways of doing it, from the plainest to the fastest; each gives the
// same text. The two above take the fastest this processor has; the tests
// hold every way it has against a plain reading.
enum TextWay { kTextByRuns, kTextByShuffle, kTextByExpansion };

bool canTranslateBy(TextWay way);

size_t translateLineEndsBy(TextWay way, const unsigned char* body, size_t length,
                           unsigned char* out);

size_t canonicalLineEndsBy(TextWay way, const unsigned char* body, size_t length,
                           bool& afterReturn, unsigned char* out);

}  // namespace msgextract

#endif
