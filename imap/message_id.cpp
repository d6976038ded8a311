/*
 * Finds the Message-ID field in a message's head and copies the identifier in a form that can be
 * compared byte by byte, dropping white space on the way and lowering the domain last, once the
 * final '@' is known.
 */
#include "imap/message_id.h"

#include "output/header_field.h"

namespace msgextract {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t messageIdOf(const unsigned char* head, size_t length, bool cut,
                   char (&into)[kMessageIdRoom]) {
  HeaderField field{"message-id", 0, false, nullptr, nullptr};
  findFields(head, length, cut, &field, 1);
  if (!field.found)
    return 0;
  const char* at = field.begin;
  const char* end = field.end;
  // Past the spaces and comments before the identifier.
  while (at < end && (isSpace(*at) || *at == '('))
    at = *at == '(' ? skipComment(at, end) : at + 1;
  bool bracketed = at < end && *at == '<';
  if (bracketed)
    ++at;
  size_t count = 0;
  size_t lastAt = 0;
  bool anyAt = false;
  for (; at < end; ++at) {
    // A value without '<' ends where a comment starts; inside brackets a '(' is kept.
    if (bracketed ? *at == '>' : *at == '(')
      break;
    if (isSpace(*at))
      continue;
    // Tested before storing, so exactly kMessageIdRoom characters still fit and one more gives 0.
    if (count == kMessageIdRoom)
      return 0;
    if (*at == '@') {
      lastAt = count;
      anyAt = true;
    }
    into[count++] = *at;
  }
  for (size_t k = anyAt ? lastAt + 1 : count; k < count; ++k)
    if (into[k] >= 'A' && into[k] <= 'Z')
      into[k] = static_cast<char>(into[k] - 'A' + 'a');
  return count;
}

}  // namespace msgextract
