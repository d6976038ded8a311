// Line-end translation of a text-mode output file, for the platforms whose
// runtime does not do it: each 0x0A becomes 0x0D 0x0A, nothing else changes.
#ifndef MSGEXTRACT_PLATFORM_TEXT_H
#define MSGEXTRACT_PLATFORM_TEXT_H

#include <cstddef>

#include "platform/platform.h"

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

// An output file's text gathered in a room of a fixed size and handed on
// when the room is full and at the end: a small file costs one hand-over,
// and a large one never more room than this. The room is kept from one
// file to the next: allocating and freeing it for each of 100,000 files of
// 4 KiB took about 2% of the run. A piece is as large as the store's body
// window, so that a large body goes to its file in writes of about 1 MiB,
// the size at which the system moves bytes fastest; only the pages a file's
// text reaches are ever touched, so small files cost no more memory.
enum { kTextPiece = 1024 * 1024, kTextRoom = 2 * kTextPiece };

struct TextRoom {
  unsigned char* bytes;  // kTextRoom bytes, null until the first file
  size_t used;
};

// Where a room's text goes: 0, or the error that stops the file.
typedef SystemError (*HandOverText)(void* sink, const unsigned char* text, size_t length);

// The room, allocated on first use; false when it cannot be had.
bool haveTextRoom(TextRoom& room);

// Translates bytes into the room, handing its text over whenever the next
// piece might not fit.
SystemError appendToRoom(TextRoom& room, const unsigned char* bytes, size_t count,
                         HandOverText handOver, void* sink);

// Hands over what the room holds and empties it.
SystemError emptyRoom(TextRoom& room, HandOverText handOver, void* sink);

void releaseTextRoom(TextRoom& room);

}  // namespace msgextract

#endif
