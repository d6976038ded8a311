#include "platform/text.h"

#include <cstring>

namespace msgextract {

size_t translatedLength(const unsigned char* body, size_t length) {
  size_t lineFeeds = 0;
  for (size_t i = 0; i < length; ++i)
    lineFeeds += body[i] == 0x0A;
  return length + lineFeeds;
}

void translateLineEnds(const unsigned char* body, size_t length,
                       unsigned char* out) {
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
}

}  // namespace msgextract
