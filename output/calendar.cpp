/*
 * Both conversions count years from March, so that a leap day comes last in its year, and group
 * them in eras of 400 years, which are 146097 days each. The offset 719468 is the days from 1
 * March of year 0 to 1 January 1970.
 */
#include "output/calendar.h"

namespace msgextract {

int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  // Division truncates towards zero, so 399 is taken off first to round down: year -1 falls in era
  // -1, as its year 399.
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
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // `month` must be 1 to 12, as it indexes the table unchecked.
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

}  // namespace msgextract
