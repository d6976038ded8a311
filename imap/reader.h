// Reads a server's byte stream into whole responses, however the bytes
// arrive: a response is its line, or its lines with the literals {n} that
// join them. Memory is the caller's one buffer and never grows:
//  - the text of a response's lines counts against a limit (a server that
//    sends more is at fault, and the connection is given up);
//  - a literal is held with its response when it is small (what a folder's
//    name or the Message-ID field of a message is); a larger one (a whole
//    message, a big header) is handed over in pieces as they arrive, from
//    the caller's own bytes, and its response comes without it.
#ifndef MSGEXTRACT_IMAP_READER_H
#define MSGEXTRACT_IMAP_READER_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

enum {
  kImapLineLimit = 64 * 1024,   // a response's line text
  kImapHoldLimit = 16 * 1024,   // a literal held with its response
  kImapReaderRoom = kImapLineLimit + 2 * kImapHoldLimit,
  kImapMostLiterals = 16,       // in one response
};

// A literal of a response: its bytes start at `at` in the response's text
// when it is held; where it is not, its header "{n}" stands there alone.
struct ImapLiteral {
  size_t at;
  uint64_t size;
  bool held;
};

// A whole response, its last line end taken off. Valid until the reader is
// next called; parseImapResponse may change the bytes (it unquotes in place).
struct ImapResponseText {
  unsigned char* bytes;
  size_t length;
  const ImapLiteral* literals;
  size_t literalCount;
};

struct ImapReader {
  unsigned char* buffer;
  size_t room;
  size_t lineLimit;
  size_t holdLimit;
  size_t length;        // bytes of the response held so far
  size_t lineBytes;     // of them, line text
  size_t segmentStart;  // where the line being read started
  ImapLiteral literals[kImapMostLiterals];
  size_t literalCount;
  bool inLiteral;
  uint64_t literalLeft;
  bool complete;        // a response was handed over: the next byte starts another
  const char* fault;    // once set, the stream is given up
};

enum ImapEventKind {
  kImapNeedMore,       // every byte given was taken
  kImapResponseReady,  // event.response
  kImapLiteralPiece,   // event.piece: the next bytes of a literal not held
  kImapFault,          // event.fault: the server broke the protocol
};

struct ImapEvent {
  ImapEventKind kind;
  ImapResponseText response;
  const unsigned char* piece;  // within the bytes given
  size_t pieceLength;
  size_t literalIndex;         // which literal of the response it belongs to
  uint64_t pieceOffset;        // where in that literal it starts
  const char* fault;
};

// `room` at least `lineLimit`; kImapReaderRoom, kImapLineLimit and
// kImapHoldLimit unless a test wants smaller ones.
void startImapReader(ImapReader& reader, unsigned char* buffer, size_t room,
                     size_t lineLimit, size_t holdLimit);

// Takes bytes from [bytes, bytes + count) until something happens, and
// returns how many it took; the caller hands the rest over again.
size_t readImap(ImapReader& reader, const unsigned char* bytes, size_t count,
                ImapEvent* event);

}  // namespace msgextract

#endif
