#include "output/separator.h"

#include <cstring>

#include "output/calendar.h"
#include "output/header_field.h"

namespace msgextract {
namespace {

const char kNoAddress[] = "MAILER-DAEMON";

// The end of the quoted string that opens at `at` (on a '"'); a backslash
// takes the next byte as it is.
const char* skipQuoted(const char* at, const char* end) {
  ++at;
  while (at < end && *at != '"')
    at += *at == '\\' && end - at > 1 ? 2 : 1;
  return at < end ? at + 1 : end;
}

// The separator is a line of words: an address in it is printable ASCII,
// with no space and none of the bytes that would make it a name or a
// comment.
bool isAddressByte(char c) {
  return c > ' ' && c <= '~' && c != '<' && c != '>' && c != '(' && c != ')' && c != '"';
}

bool isWordBreak(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

bool looksLikeAddress(const char* first, const char* last) {
  if (!memchr(first, '@', static_cast<size_t>(last - first)))
    return false;
  for (const char* c = first; c < last; ++c)
    if (!isAddressByte(*c))
      return false;
  return true;
}

// The address of a From: value: what stands between '<' and '>' when
// there is a '<' outside its quoted names and comments (an address in a
// name, or a '<' in a comment, is not the sender's), else the first word
// with an '@' outside them.
bool readAddress(const char* begin, const char* end, char* address, size_t& length) {
  const char* at = begin;
  while (at < end && *at != '<')
    at = *at == '"' ? skipQuoted(at, end) : *at == '(' ? skipComment(at, end) : at + 1;
  const char* first = nullptr;
  const char* last = nullptr;
  if (at < end) {
    first = at + 1;
    last = static_cast<const char*>(memchr(first, '>', static_cast<size_t>(end - first)));
    if (!last)
      return false;
  } else {
    for (at = begin; at < end && !first;) {
      if (*at == '"') {
        at = skipQuoted(at, end);
      } else if (*at == '(') {
        at = skipComment(at, end);
      } else if (isWordBreak(*at)) {
        ++at;
      } else {
        const char* word = at;
        while (at < end && !isWordBreak(*at) && *at != '"' && *at != '(')
          ++at;
        if (looksLikeAddress(word, at)) {
          first = word;
          last = at;
        }
      }
    }
  }
  // "<>" is the empty address of a bounce: no sender to show.
  if (!first || last <= first || last - first > kMostAddress)
    return false;
  for (const char* c = first; c < last; ++c)
    if (!isAddressByte(*c))
      return false;
  length = static_cast<size_t>(last - first);
  memcpy(address, first, length);
  return true;
}

void putDigits(char*& out, int64_t value, int width, char pad) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 8);
  for (int i = count; i < width; ++i)
    *out++ = pad;
  while (count > 0)
    *out++ = digits[--count];
}

// The date as the separator's 24 characters, "Www Mmm dd hh:mm:ss yyyy".
// A date outside the four-digit years (only a caller's can be) is shown
// as the nearest one inside them.
void putDate(char*& out, int64_t date) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  static const char kDays[] = "ThuFriSatSunMonTueWed";  // 1 January 1970 was a Thursday
  date = date < kFirstDate ? kFirstDate : date > kLastDate ? kLastDate : date;
  int64_t days = (date >= 0 ? date : date - 86399) / 86400;
  int64_t inDay = date - days * 86400;
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  int weekday = static_cast<int>(((days % 7) + 7) % 7);
  memcpy(out, kDays + 3 * weekday, 3);
  out += 3;
  *out++ = ' ';
  memcpy(out, kMonths + 3 * (month - 1), 3);
  out += 3;
  *out++ = ' ';
  putDigits(out, day, 2, ' ');
  *out++ = ' ';
  putDigits(out, inDay / 3600, 2, '0');
  *out++ = ':';
  putDigits(out, inDay / 60 % 60, 2, '0');
  *out++ = ':';
  putDigits(out, inDay % 60, 2, '0');
  *out++ = ' ';
  putDigits(out, year, 4, '0');
}

}  // namespace

size_t separatorLine(const unsigned char* head, size_t length, bool cut, int64_t date,
                     char (&line)[kSeparatorRoom]) {
  char* out = line;
  memcpy(out, "From ", 5);
  out += 5;
  HeaderField from = {"from", 0, false, nullptr, nullptr};
  findFields(head, length, cut, &from, 1);
  size_t addressLength = 0;
  if (from.found && readAddress(from.begin, from.end, out, addressLength))
    out += addressLength;
  else {
    memcpy(out, kNoAddress, sizeof kNoAddress - 1);
    out += sizeof kNoAddress - 1;
  }
  *out++ = ' ';
  putDate(out, date);
  *out++ = '\n';
  return static_cast<size_t>(out - line);
}

}  // namespace msgextract
