#include "platform/text.h"

#include <cstring>

namespace msgextract {

size_t translateLineEnds(const unsigned char* body, size_t length,
                         unsigned char* out) {
  unsigned char* start = out;
  // Copies runs between line feeds with memcpy: bodies are mostly text with
  // long lines, so this beats a byte-by-byte loop.
  const unsigned char* end = body + length;
  while (body < end) {
    const unsigned char* lineFeed =
        static_cast<const unsigned char*>(memchr(body, 0x0A, end - body));
    size_t run = (lineFeed ? lineFeed : end) - body;
    memcpy(out, body, run);
    out += run;
    body += run;
    if (!lineFeed)
      break;
    *out++ = 0x0D;
    *out++ = 0x0A;
    ++body;
  }
  return static_cast<size_t>(out - start);
}

}  // namespace msgextract
