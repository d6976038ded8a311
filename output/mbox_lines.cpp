#include "output/mbox_lines.h"

#include <cstring>

#include "output/line_feed.h"

namespace msgextract {
namespace {

const char kFrom[] = "From ";

// Writes the part of "From " matched at the line's start and not written.
unsigned char* releaseFrom(MboxLines& lines, unsigned char* out) {
  memcpy(out, kFrom, lines.fromHeld);
  out += lines.fromHeld;
  if (lines.fromHeld > 0)
    lines.midLine = true;
  lines.fromHeld = 0;
  lines.atLineStart = false;
  return out;
}

}  // namespace

void startMboxLines(MboxLines& lines) {
  lines.returnHeld = false;
  lines.atLineStart = true;
  lines.fromHeld = 0;
  lines.midLine = false;
}

size_t mboxLines(MboxLines& lines, const unsigned char* piece, size_t length,
                 unsigned char* out) {
  unsigned char* start = out;
  const unsigned char* at = piece;
  const unsigned char* end = piece + length;
  // A CR held over from the last piece: an LF after it takes its place.
  if (lines.returnHeld && at < end) {
    lines.returnHeld = false;
    if (*at != 0x0A) {
      *out++ = 0x0D;
      lines.midLine = true;
    }
  }
  while (at < end) {
    // Only '>' so far on this line: the quoting is decided here, a byte at
    // a time, for the few bytes a line's start takes. Each '>' can be
    // written at once: one more of them before the line's '>'s or after
    // them is the same text.
    if (lines.atLineStart) {
      unsigned char c = *at;
      if (c == '>' && lines.fromHeld == 0) {
        *out++ = c;
        lines.midLine = true;
        ++at;
        continue;
      }
      if (c == static_cast<unsigned char>(kFrom[lines.fromHeld])) {
        ++at;
        if (++lines.fromHeld == 5) {
          *out++ = '>';
          out = releaseFrom(lines, out);
        }
        continue;
      }
      out = releaseFrom(lines, out);
    }
    // The rest of the line, up to its LF, as a run.
    const unsigned char* lineFeed = findLineFeed(at, end);
    const unsigned char* runEnd = lineFeed ? lineFeed : end;
    size_t run = static_cast<size_t>(runEnd - at);
    memcpy(out, at, run);
    out += run;
    if (run > 0)
      lines.midLine = true;
    if (!lineFeed) {
      // A CR that ends the piece may be the first half of a CR LF.
      if (run > 0 && runEnd[-1] == 0x0D) {
        --out;
        lines.returnHeld = true;
      }
      break;
    }
    if (run > 0 && runEnd[-1] == 0x0D)
      --out;  // CR LF is stored as LF
    *out++ = 0x0A;
    lines.midLine = false;
    lines.atLineStart = true;
    at = lineFeed + 1;
  }
  return static_cast<size_t>(out - start);
}

size_t endMboxLines(MboxLines& lines, unsigned char* out) {
  unsigned char* start = out;
  out = releaseFrom(lines, out);
  if (lines.returnHeld) {
    *out++ = 0x0D;
    lines.midLine = true;
    lines.returnHeld = false;
  }
  if (lines.midLine)
    *out++ = 0x0A;
  *out++ = 0x0A;
  startMboxLines(lines);
  return static_cast<size_t>(out - start);
}

}  // namespace msgextract
