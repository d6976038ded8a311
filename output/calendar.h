// The proleptic Gregorian calendar both ways, counted in days from
// 1 January 1970 (months from 1), for any year a 64-bit count of seconds
// reaches: mail's dates are read into seconds and shown from them (the
// mbox's separator, an IMAP internal date).
#ifndef MSGEXTRACT_OUTPUT_CALENDAR_H
#define MSGEXTRACT_OUTPUT_CALENDAR_H

#include <cstdint>

namespace msgextract {

int64_t daysFromCivil(int64_t year, int month, int day);
void civilFromDays(int64_t days, int64_t& year, int& month, int& day);
int daysInMonth(int64_t year, int month);

}  // namespace msgextract

#endif
