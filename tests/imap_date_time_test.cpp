/*
 * Checks the conversion between seconds since 1970 in UTC and IMAP's date-time text, in both
 * directions. The writer makes a fixed-length text in quotes and clamps dates outside the years 1
 * to 9999; the reader takes the text without quotes, applies its zone and refuses impossible
 * dates. A round trip then ties the two together, with clampImapDate giving the expected value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imap/date_time.h"

namespace msgextract {
namespace {

struct Written {
  int64_t date;
  const char* text;  // worked out apart (Python's calendar.timegm)
};

class ImapDateTimeWritten : public testing::TestWithParam<Written> {};

TEST_P(ImapDateTimeWritten, InUtcWithTwoDigitDaysAndFourDigitYears) {
  // The text fills this array exactly and has no closing NUL, so its length must be passed along
  // when it is used as a string.
  char out[kImapDateTimeLength];
  formatImapDateTime(GetParam().date, out);
  EXPECT_EQ(std::string(out, sizeof out), GetParam().text);
}

// Dates before 1970 must round down to the day: -1 is the last second of 31 December 1969, not a
// time on 1 January.
INSTANTIATE_TEST_SUITE_P(
    ImapDates, ImapDateTimeWritten,
    testing::Values(Written{0, "\"01-Jan-1970 00:00:00 +0000\""},
                    Written{-1, "\"31-Dec-1969 23:59:59 +0000\""},
                    Written{837596665, "\"17-Jul-1996 09:44:25 +0000\""},
                    Written{951782400, "\"29-Feb-2000 00:00:00 +0000\""},
                    Written{1797296700, "\"15-Dec-2026 01:05:00 +0000\""},
                    Written{-2208988800, "\"01-Jan-1900 00:00:00 +0000\""},
                    Written{-11670868800, "\"01-Mar-1600 12:00:00 +0000\""},
                    Written{-62135596800, "\"01-Jan-0001 00:00:00 +0000\""},
                    Written{253402300799, "\"31-Dec-9999 23:59:59 +0000\""},
                    // Outside the four digits' years: the nearest inside them.
                    Written{-62135596801, "\"01-Jan-0001 00:00:00 +0000\""},
                    Written{INT64_MIN, "\"01-Jan-0001 00:00:00 +0000\""},
                    Written{253402300800, "\"31-Dec-9999 23:59:59 +0000\""},
                    Written{INT64_MAX, "\"31-Dec-9999 23:59:59 +0000\""}));

struct Read {
  const char* text;
  bool valid;
  // Compared only when valid is true; the refused rows just fill it with 0.
  int64_t date;
};

class ImapDateTimeRead : public testing::TestWithParam<Read> {};

TEST_P(ImapDateTimeRead, ComesToSecondsInUtc) {
  const Read& c = GetParam();
  // A value no row expects, so the rows that come to 0 pass only if the parser really stores its
  // result.
  int64_t date = 42;
  std::string text = c.text;
  EXPECT_EQ(parseImapDateTime(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              &date),
            c.valid);
  if (c.valid) {
    EXPECT_EQ(date, c.date);
  }
}

// The zone is subtracted to reach UTC: 02:44:25 -0700 becomes 09:44:25, and so does 11:14:25
// +0130. The year 1900 has no 29 February because a century is a leap year only when 400 divides
// it, as it does 2000.
INSTANTIATE_TEST_SUITE_P(
    ImapDates, ImapDateTimeRead,
    testing::Values(Read{"17-Jul-1996 02:44:25 -0700", true, 837596665},
                    Read{"17-Jul-1996 11:14:25 +0130", true, 837596665},
                    Read{"17-jul-1996 09:44:25 +0000", true, 837596665},
                    Read{" 1-Jan-1970 00:00:00 +0000", true, 0},
                    Read{"1-Jan-1970 00:00:00 +0000", true, 0},
                    Read{"31-Dec-1969 23:59:59 +0000", true, -1},
                    Read{"01-Jan-0001 00:00:00 +0000", true, -62135596800},
                    Read{"29-Feb-2000 00:00:00 +0000", true, 951782400},
                    Read{"29-Feb-1900 00:00:00 +0000", false, 0},
                    Read{"32-Jan-2000 00:00:00 +0000", false, 0},
                    Read{"01-Foo-2000 00:00:00 +0000", false, 0},
                    Read{"01-Jan-2000 24:00:00 +0000", false, 0},
                    Read{"01-Jan-2000 00:00:00 0000", false, 0},
                    Read{"01-Jan-2000 00:00:00 +0060", false, 0},
                    Read{"01-Jan-0000 00:00:00 +0000", false, 0},
                    Read{"", false, 0}));

// Every second written reads back as itself, over days either side of
// 1970, of leap days and of the ends of the years taken (and past them,
// where it reads back as the end it was clamped to).
TEST(ImapDateTimeRoundTrip, WhatIsWrittenReadsBack) {
  const int64_t starts[] = {-62135596800 - 86400, -2208988800 - 86400, -86400 * 2, 951696000,
                            4107542400 - 86400, 253402300799 - 2 * 86400};
  // The step is an hour and 7 seconds, so minutes and seconds change along with the hour; three
  // days give 72 dates per start.
  for (int64_t start : starts)
    for (int64_t date = start; date < start + 3 * 86400; date += 3607) {
      char out[kImapDateTimeLength];
      formatImapDateTime(date, out);
      int64_t back = 0;
      // Skips the opening quote and leaves off the closing one, as the parser expects bare text.
      ASSERT_TRUE(parseImapDateTime(reinterpret_cast<const unsigned char*>(out + 1),
                                    kImapDateTimeLength - 2, &back))
          << std::string(out, sizeof out);
      EXPECT_EQ(back, clampImapDate(date));
    }
}

}  // namespace
}  // namespace msgextract
