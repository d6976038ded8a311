#include "output/message_date.h"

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

bool readMonth(Words& words, int& month) {
  static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
  if (words.end - words.at < 3)
    return false;
  for (month = 1; month <= 12; ++month) {
    const char* name = kMonths + 3 * (month - 1);
    if (lower(words.at[0]) == name[0] && lower(words.at[1]) == name[1] &&
        lower(words.at[2]) == name[2]) {
      words.at += 3;
      while (words.at < words.end && isLetter(*words.at))
        ++words.at;  // a month written out in full
      return true;
    }
  }
  return false;
}

// The zone, in minutes east of UTC: +hhmm or -hhmm, or one of the names
// North America's zones have in older mail. Any other name (UT, GMT, the
// military letters, whose signs were once given the wrong way round and
// so say nothing sure) and no zone at all are taken as UTC. A sign without
// four digits is no zone anyone meant: the date is not read.
bool readZone(Words& words, int& minutes) {
  minutes = 0;
  skipBlanks(words);
  if (words.at < words.end && (*words.at == '+' || *words.at == '-')) {
    int sign = *words.at == '-' ? -1 : 1;
    ++words.at;
    int hhmm;
    if (!readNumber(words, 4, 4, hhmm) || hhmm % 100 >= 60)
      return false;
    minutes = sign * (hhmm / 100 * 60 + hhmm % 100);
    return true;
  }
  static const struct {
    char name[4];
    int hours;
  } kNames[] = {{"edt", -4}, {"est", -5}, {"cdt", -5}, {"cst", -6},
                {"mdt", -6}, {"mst", -7}, {"pdt", -7}, {"pst", -8}};
  if (words.end - words.at < 3 || (words.end - words.at > 3 && isLetter(words.at[3])))
    return true;
  for (const auto& zone : kNames)
    if (lower(words.at[0]) == zone.name[0] && lower(words.at[1]) == zone.name[1] &&
        lower(words.at[2]) == zone.name[2])
      minutes = zone.hours * 60;
  return true;
}

// Days from 1 January 1970 to the given day of the proleptic Gregorian
// calendar (month from 1).
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

// A date as mail writes it, "[Www,] d Mmm yyyy hh:mm[:ss] [zone]", with
// the two- and three-digit years of older mail.
bool readDate(const char* begin, const char* end, int64_t& date) {
  Words words = {begin, end};
  skipBlanks(words);
  // The day of the week, if given, is not trusted: the date says it.
  const char* word = words.at;
  while (words.at < words.end && isLetter(*words.at))
    ++words.at;
  if (words.at == word || words.at >= words.end || *words.at != ',')
    words.at = word;
  skipBlanks(words);
  int day, month, year, hour, minute, second = 0, zone;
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
  if (!readZone(words, zone))
    return false;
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
