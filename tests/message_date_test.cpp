// A message's date from its head: the topmost Received:, else Date:, else
// the caller's time. The seconds below were worked out apart from the
// command (each row's comment says the moment in UTC).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "output/message_date.h"

namespace msgextract {
namespace {

// The store's time in these rows: no row's date is it by chance.
const int64_t kStoreTime = 1700000000;  // 2023-11-14 22:13:20

// One row of the tables below. The rows fill it by position, so the order of the fields matters,
// and `cut` stands last with a default so that a row whose head is whole can leave it out.
struct DateCase {
  // Becomes part of the test's name in both instantiations, so it may hold only letters, digits
  // and underscores, and must be unique within its table: GoogleTest refuses other names and
  // duplicates.
  const char* name;
  // In kCases every line end is an LF, which the test checks before it translates them. The rows
  // of DatesInMixedLineEnds hold their own mix of CR and LF and are read as they stand.
  std::string head;
  // Seconds since 1970-01-01 00:00:00 UTC, negative for earlier moments. A row that expects the
  // head to give no date says so with kStoreTime.
  int64_t date;
  // True when the head is only the start of a longer one. The bytes alone can't tell: cutDate and
  // endedDate have the same head, but the first expects kStoreTime and the second 1709253000,
  // because a field that runs to the end of a cut head may be incomplete.
  bool cut = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DateCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.name; }

// Mail is kept with each of these line ends; a row is written with LF
// and read in all three.
struct LineEnd {
  // The second half of a test's name, after the underscore, under the same rules as a row's name.
  const char* name;
  // A null-terminated string of one or two bytes, put in place of each LF of a row.
  const char* bytes;
};

// Needed beside the one for DateCase, since a parameter here is a tuple and GoogleTest prints each
// of its elements by that element's own type.
void PrintTo(const LineEnd& end, std::ostream* out) { *out << end.name; }

// Each entry runs the whole of kCases once more, so a new line end needs only a new entry with a
// name of its own.
const LineEnd kLineEnds[] = {{"lf", "\n"}, {"crLf", "\r\n"}, {"cr", "\r"}};

// Replaces every LF, those within folds and the one of the empty line included, so the header
// keeps its shape: "X: y\n\n" with crLf becomes "X: y\r\n\r\n", six bytes grown to eight. A CR
// already in the text would pass through unchanged, which is why the caller rules it out first.
std::string withLineEnd(const std::string& text, const LineEnd& end) {
  std::string out;
  for (char c : text)
    if (c == '\n')
      out += end.bytes;
    else
      out += c;
  return out;
}

// Both suites read their heads through here. The fallback is kStoreTime, so a result equal to it
// shows that no date was taken from the head.
int64_t dateOf(const std::string& head, bool cut) {
  return messageDate(reinterpret_cast<const unsigned char*>(head.data()), head.size(), cut,
                     kStoreTime);
}

// The row is element 0 and the line end element 1, the order in which Combine is given them below.
// The test and the naming function both rely on it.
class MessageDates : public testing::TestWithParam<std::tuple<DateCase, LineEnd>> {};

TEST_P(MessageDates, ComeFromTheTopmostReadableField) {
  const auto& [c, end] = GetParam();
  // An ASSERT, because going on would test some other text: a CR LF in a row would become CR CR LF
  // under crLf, which holds a line end more than the row meant.
  ASSERT_EQ(c.head.find('\r'), std::string::npos) << "rows are written with LF alone";
  // The expected date is the same for all three line ends, so a result that depends on the line
  // end fails in one variant and passes in another.
  EXPECT_EQ(dateOf(withLineEnd(c.head, end), c.cut), c.date);
}

// Ends its own line but not the header, so rows add one more LF after it. Its date is far from
// that of any Received: in the table, so the result shows which field was used. It must be defined
// above kCases, whose rows are built from it when the program starts.
const std::string kSent = "Date: Mon, 14 Dec 2026 02:12:26 +0000\n";
// 20801 days of 86400 seconds, plus 7946 seconds for 02:12:26.
const int64_t kSentDate = 1797214346;  // 2026-12-14 02:12:26

// A zone's offset is subtracted from the written time: 05:05:05 +0200 is 03:05:05 UTC, 7200
// seconds before the row that has the same time without a zone. The leap second 23:59:60 counts as
// the next midnight, 1483228800. Years 49, 50 and 100 are read as 2049, 1950 and 2000. Limits come
// in pairs, one row on the last value accepted and one just past it, such as theLastSecond and the
// same time with -0100, an hour too late.
const DateCase kCases[] = {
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
    DateCase{"foldedDate", "Date: Mon, 14 Dec\n 2026 02:12:26\n\t+0000\n\n", kSentDate},
    // The header ends at its first empty line: what follows is the body.
    DateCase{"fieldsAfterTheHeader", "Subject: x\n\nDate: Fri, 5 May 2000 05:05:05 +0000\n",
             kStoreTime},
    DateCase{"aSemicolonInTheBodyIsNotTheReceiveds",
             "Received: by b; Tue, 1 Jan 2002 09:00:00 +0000\nFrom: a@b.c\n\n"
             "See you Friday; 5 May 1999 00:00:00 +0000\n",
             1009875600},  // 2002-01-01 09:00:00
    DateCase{"aFoldAfterTheLastField",
             "Subject: x\n\tand y\nReceived: by b;\n\t1 Jan 2002 09:00:00 +0000\n\n",
             1009875600},
    // Dates that cannot be read.
    DateCase{"notADay", "Date: 31 Feb 2024 10:00 +0000\n\n", kStoreTime},
    DateCase{"notAnHour", "Date: 1 Jan 2020 24:00 +0000\n\n", kStoreTime},
    DateCase{"notAMinute", "Date: 1 Jan 2020 10:60 +0000\n\n", kStoreTime},
    DateCase{"notAMonth", "Date: 1 Foo 2020 10:00 +0000\n\n", kStoreTime},
    DateCase{"noTime", "Date: 1 Jan 2020\n\n", kStoreTime},
    DateCase{"notLeap", "Date: 29 Feb 1900 12:00 +0000\n\n", kStoreTime},
    DateCase{"leap", "Date: 29 Feb 2000 12:00 +0000\n\n", 951825600},
    DateCase{"leapSecond", "Date: 31 Dec 2016 23:59:60 +0000\n\n", 1483228800},
    DateCase{"monthInFull", "Date: 5 September 2000 10:00\n\n", 968148000},
    // Other forms senders wrote, all 2002-01-01 10:00:00 UTC.
    DateCase{"aWeekdayWithoutItsComma", "Date: Tue 1 Jan 2002 10:00:00 +0000\n\n",
             1009879200},
    DateCase{"aWeekdayInFull", "Date: Tuesday, 1 Jan 2002 10:00:00 +0000\n\n", 1009879200},
    DateCase{"aDottedTime", "Date: Tue, 1 Jan 2002 10.00.00 +0000\n\n", 1009879200},
    DateCase{"aDottedTimeWithoutSeconds", "Date: 1 Jan 2002 10.00 +0000\n\n", 1009879200},
    DateCase{"aDayOfThreeDigits", "Date: Tue, 001 Jan 2002 10:00:00 +0000\n\n",
             1009879200},
    DateCase{"newsStyle", "Date: Tuesday, 01-Jan-02 10:00:00 GMT\n\n", 1009879200},
    DateCase{"asctime", "Date: Tue Jan  1 10:00:00 2002\n\n", 1009879200},
    DateCase{"asctimeWithoutAWeekday", "Received: by b; Jan 1 10:00:00 2002\n\n",
             1009879200},
    DateCase{"asctimeAndAZone", "Date: Tue Jan  1 05:00:00 2002 -0500\n\n", 1009879200},
    DateCase{"asctimeAndAZoneName", "Date: Tue Jan  1 02:00:00 2002 PST\n\n", 1009879200},
    DateCase{"theDateCommandsZoneBeforeTheYear", "Date: Tue Jan  1 04:00:00 CST 2002\n\n",
             1009879200},
    DateCase{"aNumericZoneBeforeTheYear", "Date: Tue Jan 01 11:00:00 +0100 2002\n\n",
             1009879200},
    DateCase{"asctimeWithoutAYear", "Date: Tue Jan  1 10:00:00\n\n", kStoreTime},
    DateCase{"asctimeWithoutATime", "Date: Tue Jan  1 2002\n\n", kStoreTime},
    DateCase{"aDayOfManyZeros", "Date: 0001 Jan 2002 10:00:00 +0000\n\n", 1009879200},
    DateCase{"aDayOfThreeFigures", "Date: 101 Jan 2002 10:00:00 +0000\n\n", kStoreTime},
    // Zones, each at 12:00 local time on 1 Jan 2020. The names' offsets
    // are the time zone database's (zdump of America/New_York,
    // Chicago, Denver, Los_Angeles, Halifax, Anchorage, Adak, St_Johns).
    DateCase{"est", "Date: 1 Jan 2020 12:00 EST\n\n", 1577898000},    // 17:00
    DateCase{"edt", "Date: 1 Jul 2020 12:00 edt\n\n", 1593619200},    // 1 Jul 16:00
    DateCase{"cst", "Date: 1 Jan 2020 12:00 CST\n\n", 1577901600},    // 18:00
    DateCase{"cdt", "Date: 1 Jan 2020 12:00 CDT\n\n", 1577898000},    // 17:00
    DateCase{"mst", "Date: 1 Jan 2020 12:00 MST\n\n", 1577905200},    // 19:00
    DateCase{"mdt", "Date: 1 Jan 2020 12:00 MDT\n\n", 1577901600},    // 18:00
    DateCase{"pst", "Date: 1 Jan 2020 12:00 PST\n\n", 1577908800},    // 20:00
    DateCase{"pdt", "Date: 1 Jan 2020 12:00 PDT\n\n", 1577905200},    // 19:00
    DateCase{"ast", "Date: 1 Jan 2020 12:00 AST\n\n", 1577894400},    // 16:00
    DateCase{"adt", "Date: 1 Jan 2020 12:00 ADT\n\n", 1577890800},    // 15:00
    DateCase{"akst", "Date: 1 Jan 2020 12:00 AKST\n\n", 1577912400},  // 21:00
    DateCase{"akdt", "Date: 1 Jan 2020 12:00 akdt\n\n", 1577908800},  // 20:00
    DateCase{"hst", "Date: 1 Jan 2020 12:00 HST\n\n", 1577916000},    // 22:00
    DateCase{"hdt", "Date: 1 Jan 2020 12:00 HDT\n\n", 1577912400},    // 21:00
    DateCase{"nst", "Date: 1 Jan 2020 12:00 NST\n\n", 1577892600},    // 15:30
    DateCase{"ndt", "Date: 1 Jan 2020 12:00 NDT\n\n", 1577889000},    // 14:30
    DateCase{"gmt", "Date: 1 Jan 2020 12:00 GMT\n\n", 1577880000},
    DateCase{"ut", "Date: 1 Jan 2020 12:00 UT\n\n", 1577880000},
    DateCase{"utc", "Date: 1 Jan 2020 12:00 UTC\n\n", 1577880000},
    DateCase{"z", "Date: 1 Jan 2020 12:00 Z\n\n", 1577880000},
    DateCase{"aMilitaryLetterIsUtc", "Date: 1 Jan 2020 12:00 A\n\n", 1577880000},
    DateCase{"aNameThatOnlyBeginsLikeOne", "Date: 1 Jan 2020 12:00 ESTX\n\n", 1577880000},
    DateCase{"aNameThatIsOnlyTheStartOfOne", "Date: 1 Jan 2020 12:00 AKS\n\n", 1577880000},
    DateCase{"halfHours", "Date: 1 Jan 2020 12:00 +0530\n\n", 1577860200},  // 06:30
    DateCase{"aNegativeZoneWithMinutes", "Date: 1 Jan 2020 10:00 -0330\n\n",
             1577885400},  // 13:30
    DateCase{"theLastZone", "Date: 1 Jan 2020 12:00 -2359\n\n", 1577966340},  // 2 Jan 11:59
    // A numeric zone no one could have meant leaves the date as UTC.
    DateCase{"aZoneOfADay", "Date: 1 Jan 2020 12:00 +2400\n\n", 1577880000},
    DateCase{"aZoneOfADayWest", "Date: 1 Jan 2020 12:00 -2400\n\n", 1577880000},
    DateCase{"aZoneOfFourDays", "Date: 1 Jan 2020 12:00 +9959\n\n", 1577880000},
    DateCase{"aZoneWithoutItsMinutes", "Date: 1 Jan 2020 12:00 +05\n\n", 1577880000},
    DateCase{"aZoneOfSixtyMinutes", "Date: 1 Jan 2020 12:00 +0060\n\n", 1577880000},
    DateCase{"aZoneOfFiveDigits", "Date: 1 Jan 2020 12:00 +01000\n\n", 1577880000},
    DateCase{"aSignAlone", "Date: 1 Jan 2020 12:00 -\n\n", 1577880000},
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
    DateCase{"cutInAFold", "Date: 1 Mar 2024\n 00:30 +0100\n\t", kStoreTime, true},
};

// Combine pairs every row with every line end, so one new row adds three tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageDates, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kLineEnds)),
    [](const testing::TestParamInfo<std::tuple<DateCase, LineEnd>>& info) {
      // Gives names such as leap_crLf. The first name is made a std::string because two plain char
      // pointers can't be joined with +.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Headers whose lines end in more than one way: each line end is taken
// for what it is wherever it stands.
class DatesInMixedLineEnds : public testing::TestWithParam<DateCase> {};

// The heads skip withLineEnd, which would turn each LF into one chosen line end and spoil the mix.
TEST_P(DatesInMixedLineEnds, EachEndALine) {
  EXPECT_EQ(dateOf(GetParam().head, GetParam().cut), GetParam().date);
}

// In the first row a CR, an LF and a CR LF are each followed by a space or tab, so all three are
// folds and the field reads as the date of kSent. In the second the lone CR must end the Subject
// line, or Date: would not be seen as a field. In the third the LF ends the Subject line and the
// CR after it is an empty line, so Date: already belongs to the body and the store's time is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatesInMixedLineEnds,
    testing::Values(
        DateCase{"foldsOfEachKind", "Date: Mon, 14 Dec\r 2026\n 02:12:26\r\n\t+0000\n\n",
                 kSentDate},
        DateCase{"aLoneCrAmongCrLfs",
                 "Subject: x\rDate: 1 Mar 2024 00:30 +0100\r\n\r\n", 1709249400},
        DateCase{"anLfThenACrIsAnEmptyLine",
                 "Subject: x\n\rDate: 1 Mar 2024 00:30 +0100\r\n\r\n", kStoreTime}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
