// The summary line: the counts it shows, its words for one and many, and
// the names it quotes.
#include <gtest/gtest.h>

#include <string>

#include "extraction/summary.h"

namespace msgextract {
namespace {

struct SummaryRow {
  const char* name;
  const char* store;
  const char* folder;
  RunCounts counts;  // entries, written, repeats, empty, deleted, damaged,
                     // notWritten, notReached, recovered, replaced, kept,
                     // leftovers
  std::string line;
  const char* deletedPlace = nullptr;
  bool deletedHint = false;
};
void PrintTo(const SummaryRow& row, std::ostream* out) { *out << row.name; }

class Summary : public testing::TestWithParam<SummaryRow> {};

TEST_P(Summary, SaysWhatBecameOfEveryMessage) {
  const SummaryRow& row = GetParam();
  char line[512];
  size_t length = formatSummary(line, sizeof line, row.store, row.folder, row.counts,
                                row.deletedPlace, row.deletedHint);
  EXPECT_EQ(std::string(line, length), row.line);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Summary,
    testing::Values(
        SummaryRow{"allWritten", "inbox.store", "mail/inbox", {23, 23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: inbox.store: 23 messages written to mail/inbox\n"},
        SummaryRow{"one", "inbox.store", "", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: inbox.store: 1 message written to the current folder\n"},
        SummaryRow{"none", "inbox.store", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: inbox.store: 0 messages written to the current folder\n"},
        SummaryRow{"everyReason", "inbox.store", "mail/inbox", {31, 23, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0},
                   "msgextract: inbox.store: 23 messages written to mail/inbox; 8 not: "
                   "3 repeats, 2 empty, 1 deleted, 2 damaged (named above)\n"},
        SummaryRow{"oneOfEach", "s", "m", {7, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
                   "msgextract: s: 1 message written to m; 6 not: 1 repeat, 1 empty, "
                   "1 deleted, 1 damaged, 1 could not be written, 1 not reached "
                   "(named above)\n"},
        // Nothing the lines above name: no pointer to them.
        SummaryRow{"onlySkipped", "s", "m", {5, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: s: 2 messages written to m; 3 not: 3 repeats\n"},
        SummaryRow{"stopped", "s", "", {9, 4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0},
                   "msgextract: s: 4 messages written to the current folder; 5 not: "
                   "5 not reached\n"},
        SummaryRow{"namesWithBlanks", "my inbox.store", "my mail", {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: 'my inbox.store': 2 messages written to 'my mail'\n"},
        SummaryRow{"nameWithAQuote", "ann's.store", "m", {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: 'ann'\\''s.store': 2 messages written to m\n"},
        // Messages marked deleted and recovered with --deleted are written
        // too, and not among those that were not.
        SummaryRow{"deletedOnesRecovered", "s", "m", {6, 3, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0},
                   "msgextract: s: 3 messages written to m, 2 deleted ones recovered; "
                   "1 not: 1 repeat\n"},
        // Where they went, and what would recover them.
        SummaryRow{"deletedOnesRecoveredTo", "s", "m", {6, 3, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0},
                   "msgextract: s: 3 messages written to m, 2 deleted ones recovered to "
                   "m/deleted; 1 not: 1 repeat\n",
                   "m/deleted"},
        SummaryRow{"deletedOnesNotAskedFor", "s", "m", {6, 3, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: s: 3 messages written to m; 3 not: 3 deleted "
                   "(--deleted recovers them)\n",
                   nullptr, true},
        // What the run found of an earlier one is said.
        SummaryRow{"earlierRun", "s", "m", {9, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0},
                   "msgextract: s: 9 messages written to m; replaced 5 files of an earlier "
                   "run\n"},
        SummaryRow{"stoppedRunAgain", "s", "m/s", {9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1},
                   "msgextract: s: 9 messages written to m/s; 4 were there whole from an "
                   "earlier run and kept; removed 1 file a stopped run left\n"},
        // A control character is shown escaped: the line stays one line.
        SummaryRow{"namesWithControlCharacters", "a\nb\tc\rd.store", "m\x01\x7f",
                   {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "msgextract: 'a\\nb\\tc\\rd.store': 2 messages written to "
                   "'m\\x01\\x7f'\n"}),
    [](const testing::TestParamInfo<SummaryRow>& info) { return info.param.name; });

// A line too long for its room is cut short, and still ends the line.
TEST(Summary, TooLongForItsRoomIsCutAndEnded) {
  RunCounts counts = {31, 23, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0};
  std::string whole(512, 'x');
  whole.resize(formatSummary(&whole[0], whole.size(), "inbox.store", "mail", counts));
  for (size_t room : {size_t(3), size_t(10), size_t(40), size_t(60), whole.size(),
                      whole.size() + 1}) {
    SCOPED_TRACE(room);
    std::string line(room + 8, '#');  // guards past the room
    size_t length = formatSummary(&line[0], room, "inbox.store", "mail", counts);
    ASSERT_LT(length, room);
    EXPECT_EQ(line[length], '\0');
    EXPECT_EQ(line[length - 1], '\n');
    EXPECT_EQ(line.substr(0, length - 1), whole.substr(0, length - 1));
    EXPECT_EQ(line.substr(room), std::string(8, '#'));
  }
}

}  // namespace
}  // namespace msgextract
