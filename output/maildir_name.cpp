/*
 * Formats a message's tmp/ and cur/ names from its slot, the store's mark and the machine's name.
 * Both name functions copy host in unchecked, so it must have gone through maildirHost first.
 */
#include "output/maildir_name.h"

#include <cstdio>
#include <cstring>

namespace msgextract {

uint32_t maildirStoreMark(const char* stem, uint64_t storeSize) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* c = stem; *c; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  // Shifts take the size's bytes lowest first, so the mark doesn't depend on the machine's byte
  // order.
  for (int i = 0; i < 8; ++i)
    hash = (hash ^ static_cast<unsigned char>(storeSize >> (8 * i))) * 16777619u;
  return hash;
}

bool maildirTmpName(int32_t slot, uint32_t mark, const char* host, char* name, size_t room) {
  int written = snprintf(name, room, "M%ldS%08lx.%s", static_cast<long>(slot),
                         static_cast<unsigned long>(mark), host);
  // snprintf returns the full length without the terminator, so a result equal to room already
  // means a cut name.
  return written >= 0 && static_cast<size_t>(written) < room;
}

bool maildirCurName(int64_t time, int32_t slot, uint32_t mark, const char* host, bool colon,
                    char* name, size_t room) {
  int written = snprintf(name, room, "%lld.M%ldS%08lx.%s%c2,S",
                         static_cast<long long>(time > 0 ? time : 0), static_cast<long>(slot),
                         static_cast<unsigned long>(mark), host, colon ? ':' : '!');
  return written >= 0 && static_cast<size_t>(written) < room;
}

void maildirHost(const char* host, char* into, size_t room) {
  if (room == 0)
    return;
  if (!*host)
    host = "localhost";
  size_t at = 0;
  for (const char* c = host; *c; ++c) {
    const char* text = *c == '/' ? "\\057" : *c == ':' ? "\\072" : nullptr;
    size_t length = text ? 4 : 1;
    // The 1 is the terminator's: with room 64 and at 60, an escape needs 65 and ends the name
    // there.
    if (at + length + 1 > room)
      break;
    if (text)
      memcpy(into + at, text, 4);
    else
      into[at] = *c;
    at += length;
  }
  into[at] = '\0';
}

}  // namespace msgextract
