// The ways out written through the output layer, a message handed
// over in pieces cut where a line end or a quoted line is easiest to get
// wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "output/mbox_lines.h"
#include "output/output.h"
#include "output/output_names.h"
#include "output/separator.h"
#include "tests/fixtures.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

// The current folder, held, as a run holds the folder it writes.
intptr_t currentFolder(const Platform& platform) {
  intptr_t folder = -1;
  EXPECT_EQ(platform.openFolder(platform.context, "", false, &folder), 0);
  return folder;
}

// Writes one message, piece by piece, as slot 0 of a store named inbox.store;
// the allocation numbered failAllocation (from 0), if any, fails.
std::string writeOne(OutputFormat format, const std::vector<std::string>& pieces,
                     long failAllocation = -1, size_t* largestAppend = nullptr) {
  MemoryPlatform memory;
  memory.failAllocation = failAllocation;
  Platform platform = memoryPlatform(memory);
  Output output;
  EXPECT_EQ(startOutput(output, platform, format, "", currentFolder(platform), "inbox.store"), 0);
  EXPECT_EQ(beginMessage(output, 0), 0);
  for (const std::string& piece : pieces)
    EXPECT_EQ(writeMessage(output, reinterpret_cast<const unsigned char*>(piece.data()),
                           piece.size()),
              0);
  EXPECT_EQ(endMessage(output, 0), 0);
  EXPECT_EQ(finishOutput(output, true), 0);
  EXPECT_EQ(memory.files.size(), 1u);
  EXPECT_EQ(memory.blocksHeld, 0);
  if (largestAppend)
    *largestAppend = memory.largestAppend;
  if (format == kMaildir)  // its one file, under a name of its own in inbox/cur/
    return memory.files.empty() ? "" : memory.files.begin()->second;
  const char* name = format == kMbox ? "inbox.mbox" : format == kEmlFiles ? "0.eml" : "0.txt";
  return memory.files[name];
}

struct PiecesCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string written;  // by hand
};

std::string nameOf(const testing::TestParamInfo<PiecesCase>& info) { return info.param.name; }

class EmlLineEnds : public testing::TestWithParam<PiecesCase> {};

TEST_P(EmlLineEnds, AreCanonicalAcrossPieces) {
  EXPECT_EQ(writeOne(kEmlFiles, GetParam().pieces), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmlLineEnds,
    testing::Values(
        PiecesCase{"lineFeeds", {"a: 1\nb: 2\n\nbody\n"}, "a: 1\r\nb: 2\r\n\r\nbody\r\n"},
        PiecesCase{"crLfStays", {"a: 1\r\n\r\nbody\r\n"}, "a: 1\r\n\r\nbody\r\n"},
        PiecesCase{"loneCrStays", {"a\rb\r"}, "a\rb\r"},
        PiecesCase{"crEndsAPieceLfStartsTheNext", {"a\r", "\nb\r", "", "\n"}, "a\r\nb\r\n"},
        PiecesCase{"lfStartsAMessage", {"\n", "\n"}, "\r\n\r\n"},
        PiecesCase{"crThenCrLf", {"\r\r", "\n\r"}, "\r\r\n\r"},
        PiecesCase{"emptyBody", {}, ""},
        // Longer than the fast ways' rounds, with a CR LF across each of
        // their boundaries.
        PiecesCase{"acrossRounds",
                   {std::string(15, 'x') + "\r\n" + std::string(14, 'y') + "\r\n" +
                    std::string(30, 'z') + "\n"},
                   std::string(15, 'x') + "\r\n" + std::string(14, 'y') + "\r\n" +
                       std::string(30, 'z') + "\r\n"}),
    nameOf);

// A Maildir holds Unix lines: each CR LF becomes LF, however the pieces
// cut it, and every other byte stays, a lone CR included.
class MaildirLineEnds : public testing::TestWithParam<PiecesCase> {};

TEST_P(MaildirLineEnds, AreUnixAcrossPieces) {
  EXPECT_EQ(writeOne(kMaildir, GetParam().pieces), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaildirLineEnds,
    testing::Values(
        PiecesCase{"crLfs", {"a: 1\r\n\r\nbody\r\n"}, "a: 1\n\nbody\n"},
        PiecesCase{"lineFeedsStay", {"a: 1\n\nbody\n"}, "a: 1\n\nbody\n"},
        PiecesCase{"loneCrStays", {"a\rb\r"}, "a\rb\r"},
        PiecesCase{"crEndsAPieceLfStartsTheNext", {"a\r", "\nb\r", "", "\n"}, "a\nb\n"},
        PiecesCase{"crEndsAPieceAnotherByteFollows", {"a\r", "b\r", "\r", "\r\n"}, "a\rb\r\r\n"},
        PiecesCase{"crEndsTheMessage", {"a\r\n", "\r"}, "a\n\r"},
        PiecesCase{"emptyBody", {}, ""},
        PiecesCase{"pastTheRoom",
                   {std::string(200 * 1024, 'x') + "\r", std::string(70 * 1024, '\r').insert(0, 1, '\n')},
                   std::string(200 * 1024, 'x') + "\n" + std::string(70 * 1024, '\r')}),
    nameOf);

// Each message's date, from its head, goes on the file of an .eml or a
// Maildir, and into the Maildir file's name; a .txt keeps the time it was
// written. A head that gives no date takes the store's time.
struct FileDateCase {
  const char* name;
  OutputFormat format;
  std::vector<std::string> pieces;
  bool colon;
  std::string file;  // its path, as the memory platform keeps it
  int64_t date;      // the time set on it; -1: none set
};
void PrintTo(const FileDateCase& c, std::ostream* out) { *out << c.name; }

class FileDates : public testing::TestWithParam<FileDateCase> {};

TEST_P(FileDates, AreTheMessagesOwn) {
  const FileDateCase& c = GetParam();
  MemoryPlatform memory;
  memory.storeTime = 1000000000;
  memory.colonInNames = c.colon;
  Platform platform = memoryPlatform(memory);
  Output output;
  ASSERT_EQ(startOutput(output, platform, c.format, "", currentFolder(platform), "inbox.store", 3), 0);
  ASSERT_EQ(beginMessage(output, 0), 0);
  for (const std::string& piece : c.pieces)
    ASSERT_EQ(writeMessage(output, reinterpret_cast<const unsigned char*>(piece.data()),
                           piece.size()),
              0);
  ASSERT_EQ(endMessage(output, 0), 0);
  ASSERT_EQ(finishOutput(output, true), 0);
  ASSERT_EQ(memory.files.size(), 1u);
  EXPECT_EQ(memory.files.begin()->first, c.file);
  if (c.date < 0)
    EXPECT_TRUE(memory.fileTimes.empty());
  else
    EXPECT_EQ(memory.fileTimes, (std::map<std::string, int64_t>{{c.file, c.date}}));
}

const std::string kDated = "Date: Sat, 1 Mar 1997 10:00:00 +0100\n\nbody\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDates,
    testing::Values(
        FileDateCase{"eml", kEmlFiles, {kDated}, true, "0.eml", 857206800},
        FileDateCase{"emlWithoutADate", kEmlFiles, {"Subject: x\n\nbody\n"}, true, "0.eml",
                     1000000000},
        FileDateCase{"txtKeepsItsTime", kTextFiles, {kDated}, true, "0.txt", -1},
        FileDateCase{"maildir", kMaildir, {kDated}, true,
                     "inbox/cur/857206800.M0S2429619b.host:2,S", 857206800},
        FileDateCase{"maildirWithoutAColon", kMaildir, {kDated}, false,
                     "inbox/cur/857206800.M0S2429619b.host!2,S", 857206800},
        FileDateCase{"maildirWithoutADate", kMaildir, {"\n"}, true,
                     "inbox/cur/1000000000.M0S2429619b.host:2,S", 1000000000},
        // Far longer than the room: the room grows, and the head the date
        // is read from must not be lost with it.
        FileDateCase{"emlPastTheRoom", kEmlFiles,
                     {kDated + std::string(3 * 1024 * 1024, 'x'), "\n"}, true, "0.eml",
                     857206800},
        FileDateCase{"maildirInPieces", kMaildir,
                     {"Date: Sat, 1 Mar 1997 10", ":00:00 +0100\n", "\n",
                      std::string(40 * 1024, 'y')},
                     true, "inbox/cur/857206800.M0S2429619b.host:2,S", 857206800}),
    [](const testing::TestParamInfo<FileDateCase>& info) { return std::string(info.param.name); });

// Three messages past the room in one run: once the room has grown for the
// first, the next ones' heads must still give their own dates, the same on
// every way out (the file's time, the Maildir name, the mbox's separator).
class LargeMessageDates : public testing::TestWithParam<OutputFormat> {};

TEST_P(LargeMessageDates, AreEachMessagesOwn) {
  const int64_t kDates[] = {1009879200, 1041415200, 1072951200};  // 2002, 2003, 2004
  const char* const kFields[] = {"Tue, 1 Jan 2002 10:00:00 +0000", "Wed, 1 Jan 2003 10:00:00 +0000",
                                 "Thu, 1 Jan 2004 10:00:00 +0000"};
  MemoryPlatform memory;
  memory.storeTime = 1321009871;  // 2011-11-11: no message may take it
  Platform platform = memoryPlatform(memory);
  Output output;
  ASSERT_EQ(startOutput(output, platform, GetParam(), "", currentFolder(platform), "inbox.store", 3), 0);
  for (int slot = 0; slot < 3; ++slot) {
    // Received lines that carry other dates follow the topmost one, and
    // the body is far past the room.
    std::string message = "Received: by a; ";
    message.append(kFields[slot]).append("\n");
    while (message.size() < 200 * 1024)
      message.append("Received: by b; 5 May 1999 00:00:00 +0000\n");
    message.append("\n").append(300 * 1024, 'x').append("\n");
    ASSERT_EQ(beginMessage(output, slot), 0);
    for (size_t at = 0; at < message.size(); at += 64 * 1024) {
      std::string piece = message.substr(at, 64 * 1024);
      ASSERT_EQ(writeMessage(output, reinterpret_cast<const unsigned char*>(piece.data()),
                             piece.size()),
                0);
    }
    ASSERT_EQ(endMessage(output, 0), 0);
  }
  ASSERT_EQ(finishOutput(output, true), 0);
  std::vector<int64_t> dates;
  if (GetParam() == kMbox) {
    const std::string& mbox = memory.files["inbox.mbox"];
    for (size_t at = 0; (at = mbox.find("From MAILER-DAEMON ", at)) != std::string::npos; ++at)
      dates.push_back(at == 0 || mbox[at - 1] == '\n' ? static_cast<int64_t>(at) : -1);
    ASSERT_EQ(dates.size(), 3u);
    const char* const kSeparators[] = {"Tue Jan  1 10:00:00 2002", "Wed Jan  1 10:00:00 2003",
                                       "Thu Jan  1 10:00:00 2004"};
    for (int slot = 0; slot < 3; ++slot)
      EXPECT_EQ(mbox.compare(dates[slot] + 19, 24, kSeparators[slot]), 0) << slot;
    return;
  }
  for (const auto& file : memory.fileTimes)
    dates.push_back(file.second);
  std::sort(dates.begin(), dates.end());
  EXPECT_EQ(dates, std::vector<int64_t>(std::begin(kDates), std::end(kDates)));
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, LargeMessageDates, testing::Values(kEmlFiles, kMbox, kMaildir));

class MboxQuoting : public testing::TestWithParam<PiecesCase> {};

// The pieces straight to the mbox's lines (through the output, a message
// shorter than its first part comes to them whole), and then the message
// through the output: what follows the separator line, which comes from
// headers that none of these bodies has.
TEST_P(MboxQuoting, QuotesEveryFromLineOnceAcrossPieces) {
  MboxLines lines;
  startMboxLines(lines);
  std::string text;
  for (const std::string& piece : GetParam().pieces) {
    std::string out(mboxRoomFor(piece.size()), '#');
    out.resize(mboxLines(lines, reinterpret_cast<const unsigned char*>(piece.data()),
                         piece.size(), reinterpret_cast<unsigned char*>(&out[0])));
    text += out;
  }
  std::string end(kMboxEndRoom, '#');
  end.resize(endMboxLines(lines, reinterpret_cast<unsigned char*>(&end[0])));
  EXPECT_EQ(text + end, GetParam().written);

  std::string mbox = writeOne(kMbox, GetParam().pieces);
  const std::string separator = "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
  ASSERT_EQ(mbox.compare(0, separator.size(), separator), 0) << mbox;
  EXPECT_EQ(mbox.substr(separator.size()), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MboxQuoting,
    testing::Values(
        PiecesCase{"fromAtTheBodysStart", {"From here\n"}, ">From here\n\n"},
        PiecesCase{"quotedFrom", {"x\n>From a\n"}, "x\n>>From a\n\n"},
        PiecesCase{"twiceQuotedFrom", {"x\n>>From a\n"}, "x\n>>>From a\n\n"},
        PiecesCase{"fromWithoutASpace", {"From:x\nFrom\n>From\n"}, "From:x\nFrom\n>From\n\n"},
        PiecesCase{"fromInsideALine", {"a From b\n"}, "a From b\n\n"},
        PiecesCase{"quoteSplitAcrossPieces", {"x\n>", ">Fr", "om", " a\n"},
                   "x\n>>>From a\n\n"},
        PiecesCase{"fromCutShortAtThePiecesEnd", {"x\nFro", "m\r\nFrom"}, "x\nFrom\nFrom\n\n"},
        PiecesCase{"crLfBecomesLf", {"a\r\nb\r", "\nc\rd"}, "a\nb\nc\rd\n\n"},
        PiecesCase{"loneCrAtTheEnd", {"a\r"}, "a\r\n\n"},
        PiecesCase{"emptyBody", {}, "\n"}),
    nameOf);

struct SeparatorCase {
  const char* name;
  std::string header;
  std::string line;
  bool cut = false;  // the head is the first part of a longer message
};

void PrintTo(const SeparatorCase& c, std::ostream* out) { *out << c.name; }

class Separators : public testing::TestWithParam<SeparatorCase> {};

// The store's time the rows fall back on: not 0, so that a date lost on
// the way would not pass for one taken from the message.
const int64_t kStoreTime = 1700000000;
const std::string kStoreDate = "Tue Nov 14 22:13:20 2023\n";

TEST_P(Separators, ComeFromTheMessagesOwnHeader) {
  const SeparatorCase& c = GetParam();
  const unsigned char* head = reinterpret_cast<const unsigned char*>(c.header.data());
  char line[kSeparatorRoom];
  size_t length = separatorLine(head, c.header.size(), c.cut,
                                messageDate(head, c.header.size(), c.cut, kStoreTime), line);
  EXPECT_EQ(std::string(line, length), c.line);
}

const std::string kNoSender = "From MAILER-DAEMON ";
const std::string kNoDate = "Thu Jan  1 00:00:00 1970\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Separators,
    testing::Values(
        SeparatorCase{"nameAndAngles",
                      "From: Ann Archer <ann@example.org>\r\n"
                      "Date: Mon, 14 Dec 2026 02:12:26 +0000\r\n\r\n",
                      "From ann@example.org Mon Dec 14 02:12:26 2026\n"},
        SeparatorCase{"bareAddressZoneAndNoWeekday",
                      "Subject: x\nfrom: bob@example.org (Bob)\nDATE: 1 Mar 2024 00:30 +0100\n\n",
                      "From bob@example.org Thu Feb 29 23:30:00 2024\n"},
        SeparatorCase{"foldedFieldsAndAnOldZone",
                      "From: Carol\n <carol@example.org>\nDate: Fri, 31 Dec 99\n 19:00:00 EST\n\n",
                      "From carol@example.org Sat Jan  1 00:00:00 2000\n"},
        SeparatorCase{"namesThatOnlyBeginAlikeAreOtherFields",
                      "Dated: 2 Jan 2020 00:00 +0000\nFromage: brie@example.org\n"
                      "Reply-From: x@example.org\nFrom: ann@example.org\n"
                      "Date: 1 Jan 2020 00:00 +0000\n\n",
                      "From ann@example.org Wed Jan  1 00:00:00 2020\n"},
        SeparatorCase{"shortLinesAndNamesWithoutAColon",
                      "Fr\nfrom\nDate\nX: from: x@example.org\nFrom: ann@example.org\n\n",
                      "From ann@example.org " + kStoreDate},
        SeparatorCase{"spacesBeforeTheColon",
                      "From : ann@example.org\nDate \t: 1 Jan 2020 00:00 +0000\n\n",
                      "From ann@example.org Wed Jan  1 00:00:00 2020\n"},
        SeparatorCase{"aTabBeforeTheColon", "From\t: a@b.c\n\n", "From a@b.c " + kStoreDate},
        SeparatorCase{"aWordBeforeTheColonIsAnotherName",
                      "From ann@example.org Mon Dec 14 02:12:26 2026\nFrom x: b@c.d\n\n",
                      kNoSender + kStoreDate},
        SeparatorCase{"wrongWeekdayIsWorkedOut", "Date: Sun, 14 Dec 2026 02:12:26 +0000\n\n",
                      kNoSender + "Mon Dec 14 02:12:26 2026\n"},
        SeparatorCase{"aWeekdayBefore1970", "Date: Wed, 31 Dec 1969 12:00:00 +0000\n\n",
                      kNoSender + "Wed Dec 31 12:00:00 1969\n"},
        SeparatorCase{"theDateOfTheTopmostReceived",
                      "Date: 1 Jan 2020 00:00 +0000\n"
                      "Received: from a by b; Fri, 5 May 2000 05:05:05 +0200\n"
                      "Received: from c by a; Fri, 5 May 2000 04:05:05 +0200\n\n",
                      kNoSender + "Fri May  5 03:05:05 2000\n"},
        SeparatorCase{"noFields", "Subject: x\n\n", kNoSender + kStoreDate},
        SeparatorCase{"fieldsAfterTheHeaderDoNotCount",
                      "Subject: x\n\nFrom: ann@example.org\nDate: 1 Jan 2020 00:00 +0000\n",
                      kNoSender + kStoreDate},
        SeparatorCase{"fieldsAfterACrLfHeaderDoNotCount",
                      "Subject: x\r\n\r\nFrom: ann@example.org\r\n"
                      "Date: Fri, 5 May 2000 05:05:05 +0000\r\n",
                      kNoSender + kStoreDate},
        SeparatorCase{"aCrHeaderEndsBeforeTheBody",
                      "From: ann@x.org\rDate: 1 Jan 2020 00:00 +0000\r\r"
                      "Write to <bob@y.org>; 5 May 1999 00:00 +0000\r",
                      "From ann@x.org Wed Jan  1 00:00:00 2020\n"},
        SeparatorCase{"unreadable",
                      "From: undisclosed recipients\nDate: the day after tomorrow\n\n",
                      kNoSender + kStoreDate},
        SeparatorCase{"dateOutOfRange", "Date: 31 Feb 2024 10:00 +0000\n\n",
                      kNoSender + kStoreDate},
        SeparatorCase{"addressWithASpaceOrControl",
                      "From: <a b@example.org>\nDate: 1 Jan 2020 25:00 +0000\n",
                      kNoSender + kStoreDate},
        // Angles in a comment or in a quoted name are not the address's.
        SeparatorCase{"anglesInAComment", "From: ann@x.org (Ann <Archer>)\n\n",
                      "From ann@x.org " + kStoreDate},
        SeparatorCase{"anglesInAQuotedName", "From: \"A <B\" <a@b.c>\n\n",
                      "From a@b.c " + kStoreDate},
        SeparatorCase{"anEscapedQuoteInAName", "From: \"a \\\" <b@c.d>\" <e@f.g>\n\n",
                      "From e@f.g " + kStoreDate},
        SeparatorCase{"nestedComments", "From: (a (b) <c@d.e>) f@g.h\n\n",
                      "From f@g.h " + kStoreDate},
        SeparatorCase{"anEscapedParenthesisInAComment", "From: (a \\) <c@d.e>) f@g.h\n\n",
                      "From f@g.h " + kStoreDate},
        SeparatorCase{"anAddressInAQuotedNameIsNotTheSenders",
                      "From: \"Ann ann@x.org Archer\" bob@y.org\n\n",
                      "From bob@y.org " + kStoreDate},
        SeparatorCase{"anAddressInACommentIsNotTheSenders",
                      "From: (sent by ann@x.org for Bob) bob@y.org\n\n",
                      "From bob@y.org " + kStoreDate},
        SeparatorCase{"theFirstOfSeveral", "From: ann@x.org, bob@y.org\n\n",
                      "From ann@x.org " + kStoreDate},
        SeparatorCase{"emptyAngles", "From: <>\nDate: 1 Jan 2020 00:00 +0000\n\n",
                      kNoSender + "Wed Jan  1 00:00:00 2020\n"},
        SeparatorCase{"unclosedAngles", "From: Ann <ann@x.org\n\n", kNoSender + kStoreDate},
        // A head that is the first part of a longer message: a field that
        // runs to its end may go on, and is not read; the same bytes as a
        // whole message are.
        SeparatorCase{"cutFrom", "Date: 1 Jan 2020 00:00 +0000\nFrom: ann@exam",
                      kNoSender + "Wed Jan  1 00:00:00 2020\n", true},
        SeparatorCase{"endedFrom", "Date: 1 Jan 2020 00:00 +0000\nFrom: ann@exam",
                      "From ann@exam Wed Jan  1 00:00:00 2020\n"},
        SeparatorCase{"cutDate", "From: a@b.c\nDate: 1 Mar 2024 00:30",
                      "From a@b.c " + kStoreDate, true},
        SeparatorCase{"endedDate", "From: a@b.c\nDate: 1 Mar 2024 00:30",
                      "From a@b.c Fri Mar  1 00:30:00 2024\n"},
        SeparatorCase{"cutAfterTheFields", "From: a@b.c\nDate: 1 Mar 2024 00:30 +0100\nX: y",
                      "From a@b.c Thu Feb 29 23:30:00 2024\n", true},
        SeparatorCase{"cutShortMidField", "Date: 1 Jan 2020 10:0", kNoSender + kStoreDate},
        SeparatorCase{"empty", "", kNoSender + kStoreDate}),
    [](const testing::TestParamInfo<SeparatorCase>& info) { return info.param.name; });

// The date as the separator shows it, before 1970 and after 2038, and a
// caller's date outside the four-digit years at the nearest inside them.
TEST(SeparatorDates, AreShownInUtc) {
  const struct {
    int64_t date;
    const char* shown;
  } cases[] = {{0, "Thu Jan  1 00:00:00 1970"},
               {-1, "Wed Dec 31 23:59:59 1969"},
               {-2208988800, "Mon Jan  1 00:00:00 1900"},
               {2147483648, "Tue Jan 19 03:14:08 2038"},
               {kLastDate, "Fri Dec 31 23:59:59 9999"},
               {INT64_MAX, "Fri Dec 31 23:59:59 9999"},
               {kFirstDate, "Mon Jan  1 00:00:00 0001"},
               {INT64_MIN, "Mon Jan  1 00:00:00 0001"}};
  for (const auto& c : cases) {
    char line[kSeparatorRoom];
    size_t length =
        separatorLine(reinterpret_cast<const unsigned char*>(""), 0, false, c.date, line);
    EXPECT_EQ(std::string(line, length), kNoSender + c.shown + "\n") << c.date;
  }
}

// A message larger than the room, handed over in pieces of every size: a
// numbered file's room grows on the way, and its text, held and to come,
// goes on whole, with a CR LF across each place where the text is cut into
// pieces before and after the room grows; the mbox keeps the small room.
// Where the larger room cannot be had, the small one carries the text.
// A body of nothing but line feeds doubles every piece in the room, up to
// the large room's edge.
struct LargeMessageCase {
  const char* name;
  OutputFormat format;
  size_t mostAppend;  // the largest write
  size_t feedEvery;   // a line feed every so many bytes of the body
};

void PrintTo(const LargeMessageCase& c, std::ostream* out) { *out << c.name; }

class LargeMessages : public testing::TestWithParam<LargeMessageCase> {};

TEST_P(LargeMessages, GoOnWholeWhenTheRoomGrows) {
  const LargeMessageCase& c = GetParam();
  std::string body(3 * kLargeOutputPiece, 'x');
  for (size_t k = 0; k < body.size(); k += c.feedEvery)
    body[k] = '\n';
  for (size_t edge : {size_t(kOutputPiece), size_t(2 * kOutputPiece),
                      size_t(2 * kOutputPiece + kLargeOutputPiece),
                      size_t(2 * kOutputPiece + 2 * kLargeOutputPiece)}) {
    body[edge - 1] = '\r';
    body[edge] = '\n';
  }
  // Pieces of growing size, from a few bytes to more than a large piece.
  std::vector<std::string> pieces;
  for (size_t at = 0, size = 5; at < body.size(); at += size, size = size * 3 + 1)
    pieces.push_back(body.substr(at, size));
  size_t largest = 0;
  std::string written = writeOne(c.format, {body}, -1, &largest);
  EXPECT_LE(largest, c.mostAppend);
  std::string inPieces = writeOne(c.format, pieces);
  // Allocation 0 is the room, 1 the larger one: refused, the small room
  // carries the whole text on, a room's worth a write.
  size_t largestWithoutGrowth = 0;
  std::string withoutGrowth = writeOne(c.format, {body}, 1, &largestWithoutGrowth);
  EXPECT_LE(largestWithoutGrowth, size_t(kOutputRoom));
  std::string expected = c.format == kTextFiles  ? textOf(body)
                         : c.format == kEmlFiles ? emlOf(body)
                                                 : kNoSender + kNoDate + mboxMessageOf(body);
  // Compared by size and first difference: EXPECT_EQ would print megabytes.
  for (const std::string* text : {&written, &inPieces, &withoutGrowth}) {
    size_t same = 0;
    while (same < text->size() && same < expected.size() && (*text)[same] == expected[same])
      ++same;
    EXPECT_EQ(text->size(), expected.size());
    EXPECT_EQ(same, expected.size()) << "the text differs from byte " << same << " on";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeMessages,
    testing::Values(LargeMessageCase{"text", kTextFiles, kLargeOutputRoom, 97},
                    LargeMessageCase{"eml", kEmlFiles, kLargeOutputRoom, 97},
                    LargeMessageCase{"mbox", kMbox, kOutputRoom, 97},
                    LargeMessageCase{"textOfLineFeeds", kTextFiles, kLargeOutputRoom, 1},
                    LargeMessageCase{"emlOfLineFeeds", kEmlFiles, kLargeOutputRoom, 1}),
    [](const testing::TestParamInfo<LargeMessageCase>& info) { return info.param.name; });

// The separator is read from the message's first part, however the
// message comes in pieces; a header longer than that part is read as far
// as it goes.
TEST(MboxSeparator, IsReadFromTheFirstPartWhateverThePieces) {
  std::string message = "From: ann@example.org\nDate: 2 Jan 2020 03:04:05 +0000\n\nhi\n";
  std::vector<std::string> oneByOne;
  for (char c : message)
    oneByOne.push_back(std::string(1, c));
  std::string expected = "From ann@example.org Thu Jan  2 03:04:05 2020\n" +
                         mboxMessageOf(message);
  EXPECT_EQ(writeOne(kMbox, {message}), expected);
  EXPECT_EQ(writeOne(kMbox, oneByOne), expected);

  std::string longHeader = "X-Long: " + std::string(kHeadRoom, 'x') + "\nFrom: ann@example.org\n\n";
  std::string mbox = writeOne(kMbox, {longHeader.substr(0, 100), longHeader.substr(100)});
  EXPECT_EQ(mbox, kNoSender + kNoDate + mboxMessageOf(longHeader));
}

// The output reads a head that it holds back full as the first part of a
// longer message, and a message that ended within it as whole; a message
// whose head gives no date takes the store's time.
std::string mboxWithStoreTime(const std::string& message, int64_t storeTime) {
  MemoryPlatform memory;
  Platform platform = memoryPlatform(memory);
  Output output;
  EXPECT_EQ(startOutput(output, platform, kMbox, "", currentFolder(platform), "inbox.store"), 0);
  output.storeTime = storeTime;
  EXPECT_EQ(beginMessage(output, 0), 0);
  EXPECT_EQ(writeMessage(output, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()),
            0);
  EXPECT_EQ(endMessage(output, 0), 0);
  EXPECT_EQ(finishOutput(output, true), 0);
  return memory.files["inbox.mbox"];
}

TEST(MboxSeparator, ReadsAFullHeadAsCutAndTakesTheStoreTime) {
  // The head's room ends right after "00:30": its zone is past it.
  std::string date = "Date: 1 Mar 2024 00:30";
  std::string pad = "X-Pad: " + std::string(kHeadRoom - date.size() - 8, 'x') + "\n";
  std::string cut = pad + date + " +0100\n\nhi\n";
  ASSERT_EQ(pad.size() + date.size(), size_t(kHeadRoom));
  std::string mbox = mboxWithStoreTime(cut, kStoreTime);
  size_t lineEnd = mbox.find('\n') + 1;
  EXPECT_EQ(mbox.substr(0, lineEnd), kNoSender + kStoreDate);
  EXPECT_TRUE(mbox.compare(lineEnd, std::string::npos, mboxMessageOf(cut)) == 0);
  // The same date as the end of a message is read as it stands.
  EXPECT_EQ(mboxWithStoreTime(date, kStoreTime),
            kNoSender + "Fri Mar  1 00:30:00 2024\n" + mboxMessageOf(date));
}

// A Maildir is named after the store's stem; a store without an
// extension would have its Maildir take its own name in its folder.
TEST(MaildirName, NeverTheStoresOwn) {
  const struct {
    const char* path;
    bool deleted;
    const char* name;
  } kRows[] = {
      {"inbox.store", false, "inbox"},
      {"mail/inbox.store", true, "inbox.deleted"},
      {"Inbox", false, "Inbox.maildir"},
      {"mail.d/Inbox", false, "Inbox.maildir"},
      {"Inbox", true, "Inbox.deleted"},
      {".store", false, ".store.maildir"},
  };
  for (const auto& row : kRows) {
    char name[kOutputNameRoom];
    ASSERT_TRUE(maildirNameFor(row.path, "/", row.deleted, name, sizeof name)) << row.path;
    EXPECT_STREQ(name, row.name) << row.path;
  }
}

TEST(MboxName, IsTheStoresStem) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"inbox.store", "inbox.mbox"},     {"../mail/inbox.store", "inbox.mbox"},
               {"archive.2019.store", "archive.2019.mbox"},
               {"inbox", "inbox.mbox"},           {".store", ".store.mbox"},
               // A backslash separates folders on Windows alone.
               {"a\\..", "a\\..mbox"},
               // A stem that would be no name, or DIR's own, is "store".
               {"dir/", "store.mbox"},            {"..", "store.mbox"}};
  for (const auto& c : cases) {
    char name[kOutputNameRoom];
    ASSERT_TRUE(mboxNameFor(c.path, name)) << c.path;
    EXPECT_STREQ(name, c.name);
  }
  char name[kOutputNameRoom];
  ASSERT_TRUE(mboxNameFor("C:\\mail\\sent.dat", name, "/\\"));
  EXPECT_STREQ(name, "sent.mbox");
  EXPECT_FALSE(mboxNameFor(std::string(kOutputNameRoom, 'a').c_str(), name));
}

// The mbox's failures: each ends the run with one line, status 2 when not
// even the mbox could be begun and 1 once the store was read, and leaves
// nothing under the mbox's name nor under its temporary one.
struct MboxFailure {
  const char* name;
  std::map<std::string, int> failingFiles;
  std::map<std::string, int> refusedFiles;
  size_t failingAfter;
  std::string errors;
  std::string output;  // the steps: the run ends with the failure
  int status;
};

class MboxFailures : public testing::TestWithParam<MboxFailure> {};

TEST_P(MboxFailures, EndTheRunAndLeaveNoMbox) {
  MemoryPlatform memory;
  // Three messages, each more than the output's room holds: the first
  // write of the mbox comes in the first message.
  memory.store = makeStore({{std::string(200000, 'a')}, {std::string(200000, 'b')},
                            {std::string(200000, 'c')}});
  memory.failingFiles = GetParam().failingFiles;
  memory.refusedFiles = GetParam().refusedFiles;
  memory.failingFileAfter = GetParam().failingAfter;
  EXPECT_EQ(runExtraction(memoryPlatform(memory), "store", kMbox), GetParam().status);
  EXPECT_EQ(memory.errors, GetParam().errors);
  EXPECT_EQ(memory.output, GetParam().output);
  EXPECT_TRUE(memory.files.empty()) << memory.files.begin()->first;
  EXPECT_EQ(memory.blocksHeld, 0);
}

const std::string kNoSpace = strerror(ENOSPC);

// A store none of whose entries leads to a message keeps no mbox: the one
// begun is removed, whether its close fails or not, and a failure in
// finishing it is no loss and no line. Nothing is left in the folder, under
// the mbox's name or any other.
struct NoStoreCase {
  const char* name;
  std::vector<unsigned char> (*store)();
  std::map<std::string, int> failingFiles;
  std::string errors;
};
void PrintTo(const NoStoreCase& c, std::ostream* out) { *out << c.name; }

class MboxOfNoStore : public testing::TestWithParam<NoStoreCase> {};

TEST_P(MboxOfNoStore, IsRemovedWithoutALine) {
  MemoryPlatform memory;
  memory.store = GetParam().store();
  memory.failingFiles = GetParam().failingFiles;
  EXPECT_EQ(runExtraction(memoryPlatform(memory), "store", kMbox), 2);
  EXPECT_EQ(memory.errors,
            GetParam().errors + "msgextract: store: no message could be read: each one is damaged\n");
  EXPECT_TRUE(memory.files.empty()) << memory.files.begin()->first;
  EXPECT_EQ(memory.blocksHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MboxOfNoStore,
    testing::Values(
        NoStoreCase{"headerPastTheEndAndTheCloseFails",
                    [] {
                      StoreWriter w = newStore();
                      addIndex(w, {{addRecord(w, 0xFFFFFF)}});
                      return w.bytes;
                    },
                    {{"store.mbox.4242.part", ENOSPC}},
                    "msgextract: store: message 0: block header past end of store; not "
                    "written\n"},
        // Every chain comes back on itself: the mbox closes well, empty.
        NoStoreCase{"everyChainLoops",
                    [] {
                      StoreWriter w = newStore();
                      uint32_t self = addBlock(w, "", 0);
                      putWord(w, self + 12, self);
                      uint32_t pair = addBody(w, {"a\n", "b\n"});
                      putWord(w, pair + 16 + 2 + 12, pair);
                      addIndex(w, {{addRecord(w, self), addRecord(w, pair)}});
                      return w.bytes;
                    },
                    {},
                    "msgextract: store: message 0: block chain loops; not written\n"
                    "msgextract: store: message 1: block chain loops; not written\n"}),
    [](const testing::TestParamInfo<NoStoreCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, MboxFailures,
    testing::Values(
        MboxFailure{"cannotBeCreated", {}, {{"store.mbox.4242.part", EACCES}}, 0,
                    std::string("msgextract: store: cannot write store.mbox: ") +
                        strerror(EACCES) + "\n",
                    "", 2},
        MboxFailure{"fullInTheFirstMessage", {{"store.mbox.4242.part", ENOSPC}}, {}, 1000,
                    "msgextract: store: message 0 (in store.mbox): " + kNoSpace + "\n",
                    "0%\r", 1},
        MboxFailure{"fullInTheLastMessage", {{"store.mbox.4242.part", ENOSPC}}, {}, 600000,
                    "msgextract: store: cannot write store.mbox: " + kNoSpace + "\n",
                    "0%\r33%\r66%\r", 1},
        MboxFailure{"cannotTakeItsName", {}, {{"store.mbox", EISDIR}}, 0,
                    std::string("msgextract: store: cannot write store.mbox: ") +
                        strerror(EISDIR) + "\n",
                    "0%\r33%\r66%\r", 1}),
    [](const testing::TestParamInfo<MboxFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace msgextract
