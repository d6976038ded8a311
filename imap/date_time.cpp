/*
 * Turns seconds since 1970 into the fixed quoted form and reads 25 or 26 bytes of unquoted text
 * back into seconds. Writing clamps first, so that the year has four digits, then patches the
 * numbers into a template at fixed offsets. Reading checks the separators at their offsets,
 * collects the numbers with -1 standing for a bad one, and rejects them together in one range
 * check before any arithmetic.
 */
#include "imap/date_time.h"

#include <cstring>

#include "output/calendar.h"
#include "output/message_date.h"

namespace msgextract {
namespace {

const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";


void putDigits(char* at, int64_t value, int count) {
  for (int k = count - 1; k >= 0; --k) {
    at[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// `count` digits at `at`, or -1.
int readDigits(const unsigned char* at, int count) {
  int value = 0;
  for (int k = 0; k < count; ++k) {
    if (at[k] < '0' || at[k] > '9')
      return -1;
    value = value * 10 + (at[k] - '0');
  }
  return value;
}

}  // namespace

int64_t clampImapDate(int64_t date) {
  return date < kFirstDate ? kFirstDate : date > kLastDate ? kLastDate : date;
}

void formatImapDateTime(int64_t date, char (&into)[kImapDateTimeLength]) {
  date = clampImapDate(date);
  // Division rounds toward zero, so a negative date is lowered first to make it round down: -1
  // gives day -1 and second 86399 of it, 23:59:59 on 31 December 1969.
  int64_t days = (date >= 0 ? date : date - 86399) / 86400;
  int64_t inDay = date - days * 86400;
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  memcpy(into, "\"dd-Mon-yyyy hh:mm:ss +0000\"", kImapDateTimeLength);
  putDigits(into + 1, day, 2);
  memcpy(into + 4, kMonths + 3 * (month - 1), 3);
  putDigits(into + 8, year, 4);
  putDigits(into + 13, inDay / 3600, 2);
  putDigits(into + 16, inDay / 60 % 60, 2);
  putDigits(into + 19, inDay % 60, 2);
}

bool parseImapDateTime(const unsigned char* text, size_t length, int64_t* date) {
  // A one-digit day stands after a space, or (leniently) alone.
  unsigned char padded[26];
  if (length == 25) {
    padded[0] = '0';
    memcpy(padded + 1, text, 25);
    text = padded;
    length = 26;
  }
  if (length != 26 || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-'))
    return false;
  int day = text[0] == ' ' ? readDigits(text + 1, 1) : readDigits(text, 2);
  int month = 0;
  for (int k = 0; k < 12 && month == 0; ++k) {
    bool same = true;
    // Setting bit 0x20 on both sides makes the month match in any case.
    for (int i = 0; i < 3; ++i)
      same = same && (text[3 + i] | 0x20) == (kMonths[3 * k + i] | 0x20);
    if (same)
      month = k + 1;
  }
  int year = readDigits(text + 7, 4);
  int hour = readDigits(text + 12, 2);
  int minute = readDigits(text + 15, 2);
  int second = readDigits(text + 18, 2);
  int zoneHours = readDigits(text + 22, 2);
  int zoneMinutes = readDigits(text + 24, 2);
  // A field that held a non-digit is -1 and falls out here. Second 60 passes, for a leap second.
  if (month == 0 || year < 1 || day < 1 || day > daysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || zoneHours < 0 ||
      zoneMinutes < 0 || zoneMinutes > 59)
    return false;
  // The zone is how far local time is ahead of UTC, so it is taken off: 02:44:25 -0700 becomes
  // 09:44:25 UTC.
  int64_t zone = (zoneHours * 60 + zoneMinutes) * 60;
  *date = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
          (text[21] == '-' ? -zone : zone);
  return true;
}

}  // namespace msgextract
