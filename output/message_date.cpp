#include "output/message_date.h"

#include <cstring>

#include "output/calendar.h"
#include "output/header_field.h"

namespace msgextract {
namespace {

// A date's words, read one after another.
struct Words {
  const char* at;
  const char* end;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Between a date's words: spaces, the line ends of folds, commas and
// comments, as in "Fri, 5 May 2000 05:05:05 -0700 (PDT)".
void skipBlanks(Words& words) {
  while (words.at < words.end) {
    char c = *words.at;
    if (c == '(')
      words.at = skipComment(words.at, words.end);
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',')
      ++words.at;
    else
      return;
  }
}

bool readNumber(Words& words, int digitsMin, int digitsMax, int& number) {
  int digits = 0;
  number = 0;
  while (words.at < words.end && isDigit(*words.at) && digits < digitsMax) {
    number = number * 10 + (*words.at - '0');
    ++words.at;
    ++digits;
  }
  return digits >= digitsMin && !(words.at < words.end && isDigit(*words.at));
}

bool matches(const Words& words, const char* name, size_t length) {
  if (static_cast<size_t>(words.end - words.at) < length)
    return false;
  for (size_t i = 0; i < length; ++i)
    if (lower(words.at[i]) != name[i])
      return false;
  return true;
}

// The letters from `at` on: a name, as a month or a zone is written.
size_t wordLength(const Words& words) {
  const char* at = words.at;
  while (at < words.end && isLetter(*at))
    ++at;
  return static_cast<size_t>(at - words.at);
}

// A month by its first three letters, written out in full or not.
bool readMonth(Words& words, int& month) {
  static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
  for (month = 1; month <= 12; ++month)
    if (matches(words, kMonths + 3 * (month - 1), 3)) {
      words.at += wordLength(words);
      return true;
    }
  return false;
}

// The day of the week, if given, is passed over and not trusted: the date
// says it. It is a word with a comma after it, or a day's name without one
// ("Tue 1 Jan 2002", and the asctime form's "Tue Jan  1").
void skipWeekday(Words& words) {
  static const char kDays[] = "montuewedthufrisatsun";
  size_t length = wordLength(words);
  if (length == 0)
    return;
  bool named = false;
  for (int day = 0; day < 7; ++day)
    named = named || matches(words, kDays + 3 * day, 3);
  if (named || (words.at + length < words.end && words.at[length] == ',')) {
    words.at += length;
    skipBlanks(words);
  }
}

// The zone, in minutes east of UTC: +hhmm or -hhmm, or a name. A sign with
// other than four digits ("+05", the hours alone), an hour past 23 or
// minutes past 59 ("+0060", or "+2400", which would move the date a whole
// day) is no zone anyone could have meant: the date is kept and read as
// UTC, as one with no zone is, and so is one with a name not known here
// (the military letters, whose signs were once given the wrong way round,
// say nothing sure). The names are those North America's zones were given
// in older mail, at the offsets the time zone database gives them.
int readZone(Words& words) {
  if (words.at < words.end && (*words.at == '+' || *words.at == '-')) {
    int sign = *words.at == '-' ? -1 : 1;
    ++words.at;
    const char* digits = words.at;
    int hhmm = 0;
    while (words.at < words.end && isDigit(*words.at)) {
      if (words.at - digits < 4)
        hhmm = hhmm * 10 + (*words.at - '0');
      ++words.at;
    }
    if (words.at - digits != 4 || hhmm / 100 > 23 || hhmm % 100 > 59)
      return 0;
    return sign * (hhmm / 100 * 60 + hhmm % 100);
  }
  static const struct {
    char name[5];
    int minutes;
  } kNames[] = {
      {"ut", 0},          {"utc", 0},         {"gmt", 0}, {"z", 0},
      {"est", -5 * 60},   {"edt", -4 * 60},   // America/New_York
      {"cst", -6 * 60},   {"cdt", -5 * 60},   // America/Chicago
      {"mst", -7 * 60},   {"mdt", -6 * 60},   // America/Denver
      {"pst", -8 * 60},   {"pdt", -7 * 60},   // America/Los_Angeles
      {"ast", -4 * 60},   {"adt", -3 * 60},   // America/Halifax
      {"akst", -9 * 60},  {"akdt", -8 * 60},  // America/Anchorage
      {"hst", -10 * 60},  {"hdt", -9 * 60},   // Pacific/Honolulu, America/Adak
      {"nst", -210},      {"ndt", -150},      // America/St_Johns
  };
  size_t length = wordLength(words);
  int minutes = 0;
  for (const auto& zone : kNames)
    if (strlen(zone.name) == length && matches(words, zone.name, length))
      minutes = zone.minutes;
  words.at += length;
  return minutes;
}

// The two-digit years of older mail are this century's below 50 and the
// last one's from 50 on; three digits are years since 1900, as C's
// tm_year gave them to senders that wrote it as it came.
bool readYear(Words& words, int& year) {
  const char* digits = words.at;
  if (!readNumber(words, 2, 4, year))
    return false;
  if (words.at - digits == 2)
    year += year < 50 ? 2000 : 1900;
  else if (words.at - digits == 3)
    year += 1900;
  return true;
}

// hh:mm[:ss], or with dots in place of the colons, as some senders write
// it: one mark for both.
bool readTime(Words& words, int& hour, int& minute, int& second) {
  second = 0;
  if (!readNumber(words, 1, 2, hour) || words.at >= words.end ||
      (*words.at != ':' && *words.at != '.'))
    return false;
  char mark = *words.at++;
  if (!readNumber(words, 2, 2, minute))
    return false;
  if (words.at < words.end && *words.at == mark) {
    ++words.at;
    if (!readNumber(words, 2, 2, second))
      return false;
  }
  return true;
}

// A day of one or two figures, after any zeros a sender padded it with
// ("001").
bool readDay(Words& words, int& day) {
  while (words.end - words.at > 1 && words.at[0] == '0' && isDigit(words.at[1]))
    ++words.at;
  return readNumber(words, 1, 2, day);
}

// A dash stands between the day, the month and the year of news-style
// dates ("Tuesday, 01-Jan-02 10:00:00 GMT").
void skipDash(Words& words) {
  if (words.at < words.end && *words.at == '-')
    ++words.at;
  skipBlanks(words);
}

// A date as mail writes it, "[Www[,]] d Mmm yyyy hh:mm[:ss] [zone]", or as
// C's asctime() and the date command write it, "[Www] Mmm d hh:mm:ss
// [zone] yyyy [zone]".
bool readDate(const char* begin, const char* end, int64_t& date) {
  Words words = {begin, end};
  skipBlanks(words);
  skipWeekday(words);
  int day, month, year, hour, minute, second, zone = 0;
  if (words.at < words.end && isDigit(*words.at)) {
    if (!readDay(words, day))
      return false;
    skipDash(words);
    if (!readMonth(words, month))
      return false;
    skipDash(words);
    if (!readYear(words, year))
      return false;
    skipBlanks(words);
    if (!readTime(words, hour, minute, second))
      return false;
    skipBlanks(words);
    zone = readZone(words);
  } else {
    if (!readMonth(words, month))
      return false;
    skipBlanks(words);
    if (!readDay(words, day))
      return false;
    skipBlanks(words);
    if (!readTime(words, hour, minute, second))
      return false;
    skipBlanks(words);
    bool zoneFirst = words.at < words.end && !isDigit(*words.at);
    if (zoneFirst) {
      zone = readZone(words);
      skipBlanks(words);
    }
    if (!readYear(words, year))
      return false;
    skipBlanks(words);
    if (!zoneFirst)
      zone = readZone(words);
  }
  if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
    return false;
  date = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         zone * 60;
  return date >= kFirstDate && date <= kLastDate;
}

}  // namespace

int64_t messageDate(const unsigned char* head, size_t length, bool cut, int64_t fallback) {
  HeaderField fields[] = {{"received", 0, false, nullptr, nullptr},
                          {"date", 0, false, nullptr, nullptr}};
  findFields(head, length, cut, fields, 2);
  int64_t date;
  const HeaderField& received = fields[0];
  if (received.found) {
    const char* semicolon = received.end;
    while (semicolon > received.begin && semicolon[-1] != ';')
      --semicolon;
    if (semicolon > received.begin && readDate(semicolon, received.end, date))
      return date;
  }
  const HeaderField& sent = fields[1];
  if (sent.found && readDate(sent.begin, sent.end, date))
    return date;
  return fallback;
}

}  // namespace msgextract
