/*
 * A state machine that alternates between line text and literals, fed with chunks of any size.
 * Line text and small literals gather in the one buffer; when a line ends, its tail decides
 * whether a literal follows or the response is done. Large literals go out as pieces instead. The
 * caller must be finished with an event before calling readImap again, since the next call may
 * overwrite the buffer. A fault is lasting: later calls repeat it and take everything they are
 * given.
 */
#include "imap/reader.h"

#include <cstring>

namespace msgextract {
namespace {

// The largest literal taken: a message is never near it, and no size that
// the reader counts down can overflow.
const uint64_t kMostLiteral = uint64_t(1) << 48;

size_t fail(ImapReader& reader, ImapEvent* event, const char* why, size_t taken) {
  reader.fault = why;
  event->kind = kImapFault;
  event->fault = why;
  return taken;
}

// Whether the line [start, end) (its line end taken off) ends with a
// literal's header, "{n}", "{n+}" or "~{n}", and its size.
bool literalHeader(const unsigned char* start, const unsigned char* end, uint64_t* size,
                   bool* tooLarge) {
  if (end - start < 3 || end[-1] != '}')
    return false;
  const unsigned char* at = end - 1;
  if (at[-1] == '+')
    --at;
  const unsigned char* digitsEnd = at;
  while (at > start && at[-1] >= '0' && at[-1] <= '9')
    --at;
  if (at == digitsEnd || at == start || at[-1] != '{')
    return false;
  uint64_t value = 0;
  *tooLarge = false;
  for (; at < digitsEnd; ++at) {
    value = value * 10 + (*at - '0');
    // Tested at each digit, so value stays far below overflow however many digits come.
    if (value > kMostLiteral) {
      *tooLarge = true;
      return true;
    }
  }
  *size = value;
  return true;
}

}  // namespace

void startImapReader(ImapReader& reader, unsigned char* buffer, size_t room,
                     size_t lineLimit, size_t holdLimit) {
  memset(&reader, 0, sizeof reader);
  reader.buffer = buffer;
  reader.room = room;
  reader.lineLimit = lineLimit < room ? lineLimit : room;
  reader.holdLimit = holdLimit;
}

size_t readImap(ImapReader& reader, const unsigned char* bytes, size_t count,
                ImapEvent* event) {
  memset(event, 0, sizeof *event);
  if (reader.fault)
    return fail(reader, event, reader.fault, count);
  if (reader.complete) {
    // Reset only now, for the last event still pointed into the buffer and the literal list.
    reader.complete = false;
    reader.length = reader.lineBytes = reader.segmentStart = reader.literalCount = 0;
  }
  size_t taken = 0;
  while (taken < count) {
    if (reader.inLiteral) {
      ImapLiteral& literal = reader.literals[reader.literalCount - 1];
      size_t piece = count - taken;
      if (piece > reader.literalLeft)
        piece = static_cast<size_t>(reader.literalLeft);
      uint64_t offset = literal.size - reader.literalLeft;
      reader.literalLeft -= piece;
      if (reader.literalLeft == 0) {
        reader.inLiteral = false;
        // The next stretch of line text starts behind a held literal, so that the literal's bytes
        // are not searched for a header. The length has not moved yet, hence the added piece.
        reader.segmentStart = reader.length + (literal.held ? piece : 0);
      }
      if (literal.held) {
        memcpy(reader.buffer + reader.length, bytes + taken, piece);
        reader.length += piece;
        taken += piece;
        continue;
      }
      event->kind = kImapLiteralPiece;
      event->piece = bytes + taken;
      event->pieceLength = piece;
      event->literalIndex = reader.literalCount - 1;
      event->pieceOffset = offset;
      return taken + piece;
    }
    const unsigned char* lineFeed =
        static_cast<const unsigned char*>(memchr(bytes + taken, '\n', count - taken));
    size_t piece = lineFeed ? static_cast<size_t>(lineFeed - bytes) + 1 - taken : count - taken;
    // lineBytes never passes lineLimit, and held literals leave the rest of that limit free, so
    // this one test also keeps the copy inside the buffer.
    if (piece > reader.lineLimit - reader.lineBytes)
      return fail(reader, event, "a response from the server is too long", count);
    memcpy(reader.buffer + reader.length, bytes + taken, piece);
    reader.length += piece;
    reader.lineBytes += piece;
    taken += piece;
    if (!lineFeed)
      break;
    // The line is whole: CR LF ends it, or a bare LF from a lax server.
    size_t lineEnd = reader.length - 1;
    // The bound keeps a held literal's last byte from being taken for the line's CR.
    if (lineEnd > reader.segmentStart && reader.buffer[lineEnd - 1] == '\r')
      --lineEnd;
    uint64_t size = 0;
    bool tooLarge = false;
    if (!literalHeader(reader.buffer + reader.segmentStart, reader.buffer + lineEnd, &size,
                       &tooLarge)) {
      event->kind = kImapResponseReady;
      event->response = ImapResponseText{reader.buffer, lineEnd, reader.literals,
                                         reader.literalCount};
      reader.complete = true;
      return taken;
    }
    if (tooLarge)
      return fail(reader, event, "the server announced a literal too large to be one", count);
    if (reader.literalCount == kImapMostLiterals)
      return fail(reader, event, "a response from the server has too many literals", count);
    // Held only where the rest of the line text the limit allows still
    // fits behind it.
    bool held = size <= reader.holdLimit &&
                size <= reader.room - reader.length - (reader.lineLimit - reader.lineBytes);
    // With kImapReaderRoom, 32 KB are left beside the line text, enough for two held literals of
    // the full 16 KB; after those, a further one that is not empty goes out in pieces.
    reader.literals[reader.literalCount++] = ImapLiteral{reader.length, size, held};
    // A literal {0} has no bytes to wait for, and line text simply goes on.
    reader.inLiteral = size > 0;
    reader.literalLeft = size;
    reader.segmentStart = reader.length;
  }
  event->kind = kImapNeedMore;
  return taken;
}

}  // namespace msgextract
