// Feeds arbitrary bytes, as a server might send them, through the response
// reader and parser. The first byte chooses the reader's limits (the real
// ones, or small ones that the fuzzer's inputs reach) and how the rest is
// cut into reads. The stream is read twice, whole and in those cuts, and
// both readings must say the same: the same responses, the same literal
// pieces, the same fault, the same parse of each response. Every span the
// parser gives lies within its response, and nothing is held beyond the
// reader's one buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imap/reader.h"
#include "imap/response.h"

using namespace msgextract;

static void check(bool holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "fuzz_imap_response: %s\n", what);
    abort();
  }
}

static void checkWithin(const ImapResponseText& text, const unsigned char* bytes, size_t length) {
  if (length == 0)
    return;
  check(bytes >= text.bytes && bytes + length <= text.bytes + text.length,
        "a span outside its response");
}

static void noteParse(const ImapResponseText& text, std::vector<std::string>& log) {
  ImapResponse response;
  const char* fault = parseImapResponse(text, &response);
  if (fault) {
    log.push_back(std::string("parse fault: ") + fault);
    return;
  }
  checkWithin(text, response.tag.bytes, response.tag.length);
  checkWithin(text, response.text.bytes, response.text.length);
  checkWithin(text, response.code.name.bytes, response.code.name.length);
  checkWithin(text, response.code.arguments.bytes, response.code.arguments.length);
  checkWithin(text, response.dataName.bytes, response.dataName.length);
  const ImapString* strings[] = {&response.list.name, &response.fetch.header};
  for (const ImapString* string : strings) {
    check(string->held || string->bytes == nullptr, "a literal not held has bytes");
    if (string->held)
      checkWithin(text, string->bytes, string->length);
  }
  char line[160];
  snprintf(line, sizeof line, "kind %d state %d data %d code %d uid %u size %llu date %lld\n",
           response.kind, response.state, response.data, response.code.kind, response.fetch.uid,
           static_cast<unsigned long long>(response.fetch.size),
           static_cast<long long>(response.fetch.internalDate));
  log.push_back(line);
  log.back().append(reinterpret_cast<const char*>(response.text.bytes), response.text.length);
}

// What a reading of the stream came to, one entry for each response, its
// parse, each literal not held (its pieces joined, whatever sizes the reads
// cut them to) and the fault.
static std::vector<std::string> readStream(const uint8_t* data, size_t size, uint8_t choice, bool inCuts) {
  size_t room = choice & 1 ? kImapReaderRoom : 300;
  size_t lineLimit = choice & 1 ? kImapLineLimit : 200;
  size_t holdLimit = choice & 1 ? kImapHoldLimit : 40;
  std::vector<unsigned char> buffer(room);
  ImapReader reader;
  startImapReader(reader, buffer.data(), room, lineLimit, holdLimit);
  std::vector<std::string> log;
  bool inPieces = false;
  uint32_t random = choice * 2654435761u + 1;
  size_t at = 0;
  bool faulted = false;
  while (at < size) {
    size_t count = size - at;
    if (inCuts) {
      random = random * 1103515245u + 12345u;
      size_t cut = 1 + (random >> 16) % 23;
      count = cut < count ? cut : count;
    }
    size_t end = at + count;
    while (at < end) {
      ImapEvent event;
      size_t taken = readImap(reader, data + at, end - at, &event);
      check(taken <= end - at, "took more than it was given");
      at += taken;
      switch (event.kind) {
        case kImapNeedMore:
          check(at == end, "asked for more with bytes left");
          break;
        case kImapResponseReady: {
          const ImapResponseText& text = event.response;
          check(text.bytes == buffer.data() && text.length <= room, "a response past the room");
          check(text.literalCount <= kImapMostLiterals, "too many literals");
          for (size_t k = 0; k < text.literalCount; ++k)
            check(!text.literals[k].held ||
                      text.literals[k].at + text.literals[k].size <= text.length,
                  "a held literal past its response");
          log.push_back("response: ");
          log.back().append(reinterpret_cast<const char*>(text.bytes), text.length);
          noteParse(text, log);
          inPieces = false;
          break;
        }
        case kImapLiteralPiece:
          // The piece is the last of the bytes taken (line text may come
          // before it).
          check(event.pieceLength <= taken && event.piece + event.pieceLength == data + at,
                "a piece not of the bytes taken");
          check(event.pieceLength > 0, "an empty piece");
          if (!inPieces || event.pieceOffset == 0) {
            check(event.pieceOffset == 0, "a literal's pieces do not start at its start");
            log.push_back("piece " + std::to_string(event.literalIndex) + ": ");
          }
          inPieces = true;
          log.back().append(reinterpret_cast<const char*>(event.piece), event.pieceLength);
          break;
        case kImapFault:
          check(at == end, "a fault that left bytes");
          if (!faulted)
            log.push_back(std::string("fault: ") + event.fault);
          faulted = true;
          break;
      }
    }
  }
  return log;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::vector<std::string> whole = readStream(data + 1, size - 1, data[0], false);
  std::vector<std::string> cut = readStream(data + 1, size - 1, data[0], true);
  check(whole == cut, "the cuts changed what was read");
  return 0;
}
