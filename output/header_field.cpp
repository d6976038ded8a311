#include "output/header_field.h"

#include <cstring>

namespace msgextract {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The end of the line that starts at `at`, just past its line end (or the
// end of the head). Mail has been kept with each of LF, CR LF and a lone CR
// ending its lines; a reader that knew only LF would take a CR-ended
// header for one long line and read its fields' values on into the body.
// The line feed is looked for with memchr, and the next CR once for many
// lines (`nextReturn`, where it is, or `length` when there is none after
// it): a byte-by-byte look took most of an mbox run's instructions.
size_t lineEnd(const unsigned char* head, size_t length, size_t at, size_t& nextReturn) {
  if (nextReturn < at) {
    const void* ret = memchr(head + at, 0x0D, length - at);
    nextReturn = ret ? static_cast<size_t>(static_cast<const unsigned char*>(ret) - head) : length;
  }
  const void* feed = memchr(head + at, 0x0A, length - at);
  size_t feedAt = feed ? static_cast<size_t>(static_cast<const unsigned char*>(feed) - head)
                       : length;
  if (nextReturn < feedAt)  // CR LF, or a lone CR
    return feed && nextReturn + 1 == feedAt ? feedAt + 1 : nextReturn + 1;
  return feed ? feedAt + 1 : length;
}

// A line that is its line end alone, whichever it is.
bool isBlankLine(const unsigned char* head, size_t at, size_t end) {
  return end > at && (head[at] == 0x0A || head[at] == 0x0D);
}

// Where the colon of the line [at, end) stands if the line is the field
// called `field`'s name, else 0. A wanted name holds no colon: only its own
// length of the line is compared, then the spaces and tabs an older sender
// may put before the colon are passed over, and no line is searched for
// its colon.
size_t colonOf(const unsigned char* head, size_t at, size_t end, const HeaderField& field) {
  if (end - at <= field.nameLength)
    return 0;
  for (size_t i = 0; i < field.nameLength; ++i)
    if (lower(static_cast<char>(head[at + i])) != field.name[i])
      return 0;
  size_t colon = at + field.nameLength;
  while (colon < end && (head[colon] == ' ' || head[colon] == '\t'))
    ++colon;
  return colon < end && head[colon] == ':' ? colon : 0;
}

}  // namespace

void findFields(const unsigned char* head, size_t length, bool cut, HeaderField* fields,
                size_t count) {
  size_t left = count;
  for (size_t k = 0; k < count; ++k) {
    fields[k].nameLength = strlen(fields[k].name);
    fields[k].found = false;
  }
  size_t at = 0;
  const void* ret = length > 0 ? memchr(head, 0x0D, length) : nullptr;
  size_t nextReturn =
      ret ? static_cast<size_t>(static_cast<const unsigned char*>(ret) - head) : length;
  while (at < length && left > 0) {
    size_t end = lineEnd(head, length, at, nextReturn);
    if (isBlankLine(head, at, end))
      return;
    // A line that starts with a space or a tab goes on the field.
    size_t fieldEnd = end;
    while (fieldEnd < length && (head[fieldEnd] == ' ' || head[fieldEnd] == '\t'))
      fieldEnd = lineEnd(head, length, fieldEnd, nextReturn);
    for (size_t k = 0; k < count; ++k) {
      if (fields[k].found)
        continue;
      size_t colon = colonOf(head, at, end, fields[k]);
      if (colon == 0)
        continue;
      // Nothing follows a field that runs to the end of the head.
      if (cut && fieldEnd == length)
        return;
      fields[k].found = true;
      fields[k].begin = reinterpret_cast<const char*>(head + colon + 1);
      fields[k].end = reinterpret_cast<const char*>(head + fieldEnd);
      --left;
      break;
    }
    at = fieldEnd;
  }
}

const char* skipComment(const char* at, const char* end) {
  int depth = 0;
  while (at < end) {
    if (*at == '\\' && end - at > 1) {
      at += 2;
      continue;
    }
    if (*at == '(')
      ++depth;
    else if (*at == ')' && --depth == 0)
      return at + 1;
    ++at;
  }
  return end;
}

}  // namespace msgextract
