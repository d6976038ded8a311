#include "extraction/report.h"

#include <cstdio>
#include <cstring>

namespace msgextract {

void showName(const char* name, char* into, size_t room) {
  bool plain = *name != '\0';
  for (const char* c = name; plain && *c; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    plain = byte > ' ' && byte != 0x7F && byte != '\'' && byte != '"';
  }
  size_t at = 0;
  if (plain) {
    size_t length = strlen(name);
    if (length >= room)
      length = room - 1;
    memcpy(into, name, length);
    into[length] = '\0';
    return;
  }
  // Room for the closing quote and the terminating zero is kept back.
  into[at++] = '\'';
  // A control character is written as an escape, so that a line stays
  // one line and shows what is there.
  for (const char* c = name; *c && at + 2 < room; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    char escape[8];
    const char* text = escape;
    if (byte == '\'')
      text = "'\\''";
    else if (byte == '\n')
      text = "\\n";
    else if (byte == '\t')
      text = "\\t";
    else if (byte == '\r')
      text = "\\r";
    else if (byte < ' ' || byte == 0x7F)
      snprintf(escape, sizeof escape, "\\x%02x", byte);
    else {
      escape[0] = *c;
      escape[1] = '\0';
    }
    size_t length = strlen(text);
    if (at + length + 2 >= room)
      break;
    memcpy(into + at, text, length);
    at += length;
  }
  into[at++] = '\'';
  into[at] = '\0';
}

void report(const Platform& platform, const char* subject, const char* reason) {
  // One write per line, so that lines from several runs sharing standard
  // error do not interleave. A subject too long for the line (a path near
  // the system's limit) is cut short rather than lost.
  char line[4608];
  int length = snprintf(line, sizeof line, "msgextract: %s: %s\n", subject,
                        reason);
  if (length < 0)
    return;
  if (static_cast<size_t>(length) >= sizeof line) {
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  platform.writeError(platform.context, line, static_cast<size_t>(length));
}

void reportMessage(const Platform& platform, const char* store, long number,
                   const char* path, const char* reason) {
  char subject[kShownNameRoom + 4200];
  snprintf(subject, sizeof subject, "%s: message %ld (%s)", store, number, path);
  report(platform, subject, reason);
}

void reportNotWritten(const Platform& platform, const char* store, long number,
                      const char* reason) {
  char subject[kShownNameRoom + 32];
  snprintf(subject, sizeof subject, "%s: message %ld", store, number);
  char line[256];
  snprintf(line, sizeof line, "%s; not written", reason);
  report(platform, subject, line);
}

}  // namespace msgextract
