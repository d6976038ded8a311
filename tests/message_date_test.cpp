// A message's date from its head: the topmost Received:, else Date:, else
// the caller's time. The seconds below were worked out apart from the
// command (each row's comment says the moment in UTC).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "output/message_date.h"

namespace msgextract {
namespace {

// The store's time in these rows: no row's date is it by chance.
const int64_t kStoreTime = 1700000000;  // 2023-11-14 22:13:20

struct DateCase {
  const char* name;
  std::string head;
  int64_t date;
  bool cut = false;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.name; }

class MessageDates : public testing::TestWithParam<DateCase> {};

TEST_P(MessageDates, ComeFromTheTopmostReadableField) {
  const DateCase& c = GetParam();
  EXPECT_EQ(messageDate(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(),
                        c.cut, kStoreTime),
            c.date);
}

const std::string kSent = "Date: Mon, 14 Dec 2026 02:12:26 +0000\n";
const int64_t kSentDate = 1797214346;  // 2026-12-14 02:12:26

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageDates,
    testing::Values(
        // Received: first, wherever it stands, and its text after the last ';'.
        DateCase{"receivedWithAZone",
                 "Received: from a by b; Fri, 5 May 2000 05:05:05 +0200\n" + kSent + "\n",
                 957495905},  // 2000-05-05 03:05:05
        DateCase{"receivedWithoutAZoneIsUtc",
                 "Received: by b; 5 May 2000 05:05:05\n" + kSent + "\n",
                 957503105},  // 2000-05-05 05:05:05
        DateCase{"receivedAfterDate", kSent + "Received: by b; 6 May 2000 06:06:06 +0000\n\n",
                 957593166},  // 2000-05-06 06:06:06
        DateCase{"theTopmostReceivedWins",
                 "Subject: x\nReceived: by c; 7 May 2000 07:07:07 +0000\n"
                 "Received: by b; 6 May 2000 06:06:06 +0000\n" + kSent + "\n",
                 957683227},  // 2000-05-07 07:07:07
        DateCase{"theLastSemicolon",
                 "Received: from a (x; y) by b; id 1; Sat, 6 May 2000 06:06:06 +0000\n\n",
                 957593166},
        DateCase{"foldedReceived",
                 "Received: from a\n\tby b;\n Sat, 6 May 2000\n 01:02:03 -0000\nX: y\n\n",
                 957574923},  // 2000-05-06 01:02:03
        DateCase{"foldedReceivedCrLf",
                 "Received: from a\r\n\tby b;\r\n Sat, 6 May 2000\r\n 01:02:03 -0000\r\n\r\n",
                 957574923},
        DateCase{"aSpaceBeforeTheColon", "Received : by b; 6 May 2000 06:06:06 +0000\n\n",
                 957593166},
        DateCase{"aZoneAndItsComment",
                 "Received: by b; Fri, 5 May 2000 05:05:05 -0700 (PDT)\n\n",
                 957528305},  // 2000-05-05 12:05:05
        DateCase{"aCommentWithin", "Date: Fri, 5 May 2000 (a Friday) 05:05:05 -0700\n\n",
                 957528305},
        // A Received: that gives no date falls to Date:, and only then to
        // the store's time; a later Received: is not looked at.
        DateCase{"receivedWithoutASemicolon", "Received: from a by b\n" + kSent + "\n",
                 kSentDate},
        DateCase{"receivedUnreadable", "Received: by b; yesterday\n" + kSent + "\n", kSentDate},
        DateCase{"onlyTheTopmostReceived",
                 "Received: by c; soon\nReceived: by b; 6 May 2000 06:06:06 +0000\n" + kSent +
                     "\n",
                 kSentDate},
        DateCase{"receivedUnreadableAndNoDate", "Received: by b;\n\n", kStoreTime},
        DateCase{"neither", "Subject: x\n\nbody\n", kStoreTime},
        DateCase{"empty", "", kStoreTime},
        DateCase{"foldedDate", "Date: Mon, 14 Dec\n 2026 02:12:26\r\n\t+0000\n\n", kSentDate},
        // The header ends at its first empty line, in either line end.
        DateCase{"fieldsAfterTheHeader", "Subject: x\n\nDate: Fri, 5 May 2000 05:05:05 +0000\n",
                 kStoreTime},
        DateCase{"fieldsAfterACrLfHeader",
                 "Subject: x\r\n\r\nDate: Fri, 5 May 2000 05:05:05 +0000\r\n", kStoreTime},
        // Dates that cannot be read.
        DateCase{"notADay", "Date: 31 Feb 2024 10:00 +0000\n\n", kStoreTime},
        DateCase{"notAnHour", "Date: 1 Jan 2020 24:00 +0000\n\n", kStoreTime},
        DateCase{"notAMinute", "Date: 1 Jan 2020 10:60 +0000\n\n", kStoreTime},
        DateCase{"notAMonth", "Date: 1 Foo 2020 10:00 +0000\n\n", kStoreTime},
        DateCase{"noTime", "Date: 1 Jan 2020\n\n", kStoreTime},
        DateCase{"aZoneWithoutItsDigits", "Date: 1 Jan 2020 10:00 +01\n\n", kStoreTime},
        DateCase{"aZoneWithoutItsMinutes", "Date: 1 Jan 2020 10:00 +0160\n\n", kStoreTime},
        DateCase{"notLeap", "Date: 29 Feb 1900 12:00 +0000\n\n", kStoreTime},
        DateCase{"leap", "Date: 29 Feb 2000 12:00 +0000\n\n", 951825600},
        DateCase{"leapSecond", "Date: 31 Dec 2016 23:59:60 +0000\n\n", 1483228800},
        DateCase{"monthInFull", "Date: 5 September 2000 10:00\n\n", 968148000},
        // Zones.
        DateCase{"est", "Date: 1 Jan 2020 12:00 EST\n\n", 1577898000},  // 17:00
        DateCase{"edt", "Date: 1 Jul 2020 12:00 edt\n\n", 1593619200},  // 16:00
        DateCase{"pst", "Date: 1 Jan 2020 12:00 PST\n\n", 1577908800},  // 20:00
        DateCase{"gmt", "Date: 1 Jan 2020 00:00 GMT\n\n", 1577836800},
        DateCase{"ut", "Date: 1 Jan 2020 00:00 UT\n\n", 1577836800},
        DateCase{"aMilitaryLetterIsUtc", "Date: 1 Jan 2020 00:00 A\n\n", 1577836800},
        DateCase{"aNameThatOnlyBeginsLikeOne", "Date: 1 Jan 2020 00:00 ESTX\n\n", 1577836800},
        DateCase{"halfHours", "Date: 1 Jan 2020 12:00 +0530\n\n", 1577860200},  // 06:30
        // Years: two and three digits, before 1970, after 2038, the ends.
        DateCase{"twoDigits49", "Date: 1 Jan 49 12:00 +0000\n\n", 2493115200},
        DateCase{"twoDigits50", "Date: 1 Jan 50 12:00 +0000\n\n", -631108800},
        DateCase{"threeDigits", "Date: 1 Jan 100 12:00 +0000\n\n", 946728000},
        DateCase{"before1970", "Date: Wed, 31 Dec 1969 12:00:00 +0000\n\n", -43200},
        DateCase{"year1900", "Date: 1 Jan 1900 00:00 +0000\n\n", -2208988800},
        DateCase{"intoTheFirstSecondOf1970ByItsZone", "Date: 31 Dec 1969 23:00 -0100\n\n", 0},
        DateCase{"after2038", "Date: 19 Jan 2038 03:14:08 +0000\n\n", 2147483648},
        DateCase{"theLastSecond", "Date: 31 Dec 9999 23:59:59 +0000\n\n", kLastDate},
        DateCase{"pastTheLastSecond", "Date: 31 Dec 9999 23:59:59 -0100\n\n", kStoreTime},
        DateCase{"theFirstSecond", "Date: 1 Jan 0001 00:00 +0000\n\n", kFirstDate},
        DateCase{"beforeTheFirstSecond", "Date: 1 Jan 0001 00:00 +0100\n\n", kStoreTime},
        // A head cut within a field: the field may go on past it.
        DateCase{"cutDate", "Received: by b\nDate: 1 Mar 2024 00:30", kStoreTime, true},
        DateCase{"endedDate", "Received: by b\nDate: 1 Mar 2024 00:30", 1709253000},
        DateCase{"cutAfterADatesLineEnd", "Date: 1 Mar 2024 00:30 +0100\n", kStoreTime, true},
        DateCase{"cutAfterTheDate", "Date: 1 Mar 2024 00:30 +0100\nX-Long: xx", 1709249400,
                 true},  // 2024-02-29 23:30
        DateCase{"cutReceivedFallsToDate", kSent + "Received: by b; 6 May 2000 06:06",
                 kSentDate, true},
        DateCase{"cutInAFold", "Date: 1 Mar 2024\n 00:30 +0100\n\t", kStoreTime, true}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
