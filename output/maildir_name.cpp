#include "output/maildir_name.h"

#include <cstdio>
#include <cstring>

namespace msgextract {

bool maildirTmpName(uint32_t process, uint32_t counter, const char* host, char* name,
                    size_t room) {
  int written = snprintf(name, room, "P%luQ%lu.%s", static_cast<unsigned long>(process),
                         static_cast<unsigned long>(counter), host);
  return written >= 0 && static_cast<size_t>(written) < room;
}

bool maildirCurName(int64_t time, uint32_t process, uint32_t counter, const char* host,
                    bool colon, char* name, size_t room) {
  int written = snprintf(name, room, "%lld.P%luQ%lu.%s%c2,S",
                         static_cast<long long>(time > 0 ? time : 0),
                         static_cast<unsigned long>(process),
                         static_cast<unsigned long>(counter), host, colon ? ':' : '!');
  return written >= 0 && static_cast<size_t>(written) < room;
}

void maildirHost(const char* host, char* into, size_t room) {
  if (!*host)
    host = "localhost";
  size_t at = 0;
  for (const char* c = host; *c; ++c) {
    const char* text = *c == '/' ? "\\057" : *c == ':' ? "\\072" : nullptr;
    size_t length = text ? 4 : 1;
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
