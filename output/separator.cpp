#include "output/separator.h"

#include <cstdint>
#include <cstring>

#include "output/line_feed.h"

namespace msgextract {
namespace {

const char kNoAddress[] = "MAILER-DAEMON";
const char kNoDate[] = "Thu Jan  1 00:00:00 1970";

// A field's value, its folded lines joined; a longer value than this is
// not one a sender's address or a date comes in, and is not read.
enum { kValueRoom = 998 };

struct FieldValue {
  char bytes[kValueRoom];
  size_t length;
  bool whole;  // false when the value was longer than the room
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the length bytes of name are wanted's (lower case, as long).
bool sameName(const unsigned char* name, size_t length, const char* wanted) {
  for (size_t i = 0; i < length; ++i)
    if (lower(static_cast<char>(name[i])) != wanted[i])
      return false;
  return true;
}

// The end of the line that starts at `at`, just past its LF (or the end).
size_t lineEnd(const unsigned char* head, size_t length, size_t at) {
  const unsigned char* lineFeed = findLineFeed(head + at, head + length);
  return lineFeed ? static_cast<size_t>(lineFeed - head) + 1 : length;
}

bool isBlankLine(const unsigned char* head, size_t at, size_t end) {
  size_t length = end - at;
  return (length == 1 && head[at] == 0x0A) ||
         (length == 2 && head[at] == 0x0D && head[at + 1] == 0x0A);
}

// Finds the first field of the header called `wanted` (lower case) and
// gathers its value, the line ends of its folds left out. The header ends
// at the first blank line or at the end of what was held back.
bool findField(const unsigned char* head, size_t length, const char* wanted,
               FieldValue& value) {
  size_t nameLength = strlen(wanted);
  size_t at = 0;
  while (at < length) {
    size_t end = lineEnd(head, length, at);
    if (isBlankLine(head, at, end))
      return false;
    // A field's name runs to the line's first colon: the wanted one, which
    // holds no colon, has its colon right after it. Only such lines are
    // compared, and no line is searched for its colon.
    if (end - at > nameLength && head[at + nameLength] == ':' &&
        sameName(head + at, nameLength, wanted)) {
      value.length = 0;
      value.whole = true;
      size_t from = at + nameLength + 1;
      for (;;) {
        for (size_t i = from; i < end; ++i) {
          unsigned char c = head[i];
          if (c == 0x0D || c == 0x0A)
            continue;
          if (value.length == kValueRoom) {
            value.whole = false;
            break;
          }
          value.bytes[value.length++] = static_cast<char>(c);
        }
        // A line that starts with a space or a tab goes on the field.
        if (end >= length || (head[end] != ' ' && head[end] != '\t'))
          break;
        from = end;
        end = lineEnd(head, length, from);
      }
      return value.whole;
    }
    at = end;
  }
  return false;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The address of a From: value: what stands between '<' and '>' when
// there is such a pair, else the first word with an '@'. Only printable
// ASCII without spaces is taken: the separator is a line of words.
bool readAddress(const FieldValue& value, char* address, size_t& length) {
  const char* begin = value.bytes;
  const char* end = value.bytes + value.length;
  const char* open = static_cast<const char*>(memchr(begin, '<', value.length));
  const char* close =
      open ? static_cast<const char*>(memchr(open, '>', static_cast<size_t>(end - open)))
           : nullptr;
  const char* first = nullptr;
  const char* last = nullptr;
  if (open && close) {
    first = open + 1;
    last = close;
  } else {
    for (const char* word = begin; word < end;) {
      while (word < end && (isSpace(*word) || *word == ','))
        ++word;
      const char* wordEnd = word;
      while (wordEnd < end && !isSpace(*wordEnd) && *wordEnd != ',')
        ++wordEnd;
      if (memchr(word, '@', static_cast<size_t>(wordEnd - word))) {
        first = word;
        last = wordEnd;
        break;
      }
      word = wordEnd;
    }
  }
  if (!first || last <= first || last - first > kMostAddress)
    return false;
  for (const char* c = first; c < last; ++c)
    if (*c <= ' ' || *c > '~' || *c == '<' || *c == '>' || *c == '(' || *c == ')' ||
        *c == '"')
      return false;
  length = static_cast<size_t>(last - first);
  memcpy(address, first, length);
  return true;
}

// A date's words, read one after another.
struct Words {
  const char* at;
  const char* end;
};

void skipBlanks(Words& words) {
  while (words.at < words.end && (isSpace(*words.at) || *words.at == ','))
    ++words.at;
}

bool readNumber(Words& words, int digitsMin, int digitsMax, int& number) {
  int digits = 0;
  number = 0;
  while (words.at < words.end && *words.at >= '0' && *words.at <= '9' && digits < digitsMax) {
    number = number * 10 + (*words.at - '0');
    ++words.at;
    ++digits;
  }
  return digits >= digitsMin &&
         !(words.at < words.end && *words.at >= '0' && *words.at <= '9');
}

const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
const char kDays[] = "ThuFriSatSunMonTueWed";  // 1 January 1970 was a Thursday

bool readMonth(Words& words, int& month) {
  if (words.end - words.at < 3)
    return false;
  for (month = 0; month < 12; ++month)
    if (lower(words.at[0]) == lower(kMonths[3 * month]) &&
        lower(words.at[1]) == lower(kMonths[3 * month + 1]) &&
        lower(words.at[2]) == lower(kMonths[3 * month + 2])) {
      words.at += 3;
      while (words.at < words.end && isLetter(*words.at))
        ++words.at;  // a month written out in full
      return true;
    }
  return false;
}

// The zone as minutes east of UTC: +hhmm or -hhmm, or one of the names
// older mail uses. Anything else, or none, is taken as UTC.
int readZone(Words& words) {
  skipBlanks(words);
  if (words.at < words.end && (*words.at == '+' || *words.at == '-')) {
    int sign = *words.at == '-' ? -1 : 1;
    ++words.at;
    int hhmm;
    if (readNumber(words, 4, 4, hhmm) && hhmm % 100 < 60)
      return sign * (hhmm / 100 * 60 + hhmm % 100);
    return 0;
  }
  static const struct {
    char name[4];
    int hours;
  } kNames[] = {{"edt", -4}, {"est", -5}, {"cdt", -5}, {"cst", -6},
                {"mdt", -6}, {"mst", -7}, {"pdt", -7}, {"pst", -8}};
  if (words.end - words.at < 3)
    return 0;
  bool wordEnds = words.end - words.at == 3 || !isLetter(words.at[3]);
  for (const auto& zone : kNames)
    if (wordEnds && lower(words.at[0]) == zone.name[0] && lower(words.at[1]) == zone.name[1] &&
        lower(words.at[2]) == zone.name[2])
      return zone.hours * 60;
  return 0;
}

// Days from 1 January 1970 to the given day of the proleptic Gregorian
// calendar (month from 1), and back.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

int daysInMonth(int64_t year, int month) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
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

// A Date: value, "[Www,] d Mmm yyyy hh:mm[:ss] [zone]", as the
// separator's 24 characters.
bool readDate(const FieldValue& value, char* date) {
  Words words = {value.bytes, value.bytes + value.length};
  skipBlanks(words);
  // The day of the week, if given, is not trusted: it is worked out.
  const char* word = words.at;
  while (words.at < words.end && isLetter(*words.at))
    ++words.at;
  if (words.at == word || words.at >= words.end || *words.at != ',')
    words.at = word;
  skipBlanks(words);
  int day, month, year, hour, minute, second = 0;
  if (!readNumber(words, 1, 2, day))
    return false;
  skipBlanks(words);
  if (!readMonth(words, month))
    return false;
  skipBlanks(words);
  const char* yearAt = words.at;
  if (!readNumber(words, 2, 4, year))
    return false;
  if (words.at - yearAt == 2)
    year += year < 50 ? 2000 : 1900;
  else if (words.at - yearAt == 3)
    year += 1900;
  skipBlanks(words);
  if (!readNumber(words, 1, 2, hour) || words.at >= words.end || *words.at != ':')
    return false;
  ++words.at;
  if (!readNumber(words, 2, 2, minute))
    return false;
  if (words.at < words.end && *words.at == ':') {
    ++words.at;
    if (!readNumber(words, 2, 2, second))
      return false;
  }
  int zone = readZone(words);
  if (month < 0 || day < 1 || day > daysInMonth(year, month + 1) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  int64_t seconds = daysFromCivil(year, month + 1, day) * 86400 + hour * 3600 +
                    minute * 60 + second - zone * 60;
  int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  int64_t inDay = seconds - days * 86400;
  int64_t utcYear;
  int utcMonth, utcDay;
  civilFromDays(days, utcYear, utcMonth, utcDay);
  if (utcYear < 1 || utcYear > 9999)
    return false;
  int weekday = static_cast<int>(((days % 7) + 7) % 7);
  char* out = date;
  memcpy(out, kDays + 3 * weekday, 3);
  out += 3;
  *out++ = ' ';
  memcpy(out, kMonths + 3 * (utcMonth - 1), 3);
  out += 3;
  *out++ = ' ';
  putDigits(out, utcDay, 2, ' ');
  *out++ = ' ';
  putDigits(out, inDay / 3600, 2, '0');
  *out++ = ':';
  putDigits(out, inDay / 60 % 60, 2, '0');
  *out++ = ':';
  putDigits(out, inDay % 60, 2, '0');
  *out++ = ' ';
  putDigits(out, utcYear, 4, '0');
  return true;
}

}  // namespace

size_t separatorLine(const unsigned char* head, size_t length,
                     char (&line)[kSeparatorRoom]) {
  char* out = line;
  memcpy(out, "From ", 5);
  out += 5;
  FieldValue value;
  size_t addressLength = 0;
  if (findField(head, length, "from", value) && readAddress(value, out, addressLength))
    out += addressLength;
  else {
    memcpy(out, kNoAddress, sizeof kNoAddress - 1);
    out += sizeof kNoAddress - 1;
  }
  *out++ = ' ';
  if (!(findField(head, length, "date", value) && readDate(value, out)))
    memcpy(out, kNoDate, sizeof kNoDate - 1);
  out += sizeof kNoDate - 1;
  *out++ = '\n';
  return static_cast<size_t>(out - line);
}

}  // namespace msgextract
