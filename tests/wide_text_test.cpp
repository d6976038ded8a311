/*
 * Converts text between UTF-16 units and UTF-8 bytes and compares the results with values written
 * out by hand. Two helpers call each conversion twice: with a null output to learn the length,
 * then with a buffer to fill. The table of names runs in both directions, lone surrogates
 * included. The table of malformed bytes runs only towards UTF-16, since a replaced byte cannot be
 * recovered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace msgextract {
namespace {

// A code point past 16 bits takes two elements, even where wchar_t is 32 bits wide.
typedef std::vector<wchar_t> Units;  // UTF-16 units, one per wchar_t

std::string utf8Of(const Units& units) {
  size_t length = utf8FromWide(units.data(), units.size(), nullptr);
  std::string bytes(length + 1, '?');  // one byte more: nothing written there
  // EXPECT, as an ASSERT returns no value and would not compile in a function that returns a
  // string.
  EXPECT_EQ(utf8FromWide(units.data(), units.size(), &bytes[0]), length);
  EXPECT_EQ(bytes.back(), '?');
  bytes.pop_back();
  return bytes;
}

Units unitsOf(const std::string& bytes) {
  size_t length = wideFromUtf8(bytes.data(), bytes.size(), nullptr);
  // The spare unit is a guard, and it keeps data() from being null for empty input, which would
  // make the second call another length query.
  Units units(length + 1, L'?');
  EXPECT_EQ(wideFromUtf8(bytes.data(), bytes.size(), units.data()), length);
  EXPECT_EQ(units.back(), L'?');
  units.pop_back();
  return units;
}

// Names that go from UTF-16 to UTF-8 and back unchanged.
struct NameCase {
  // Ends the test's name, so it must be unique in its table and hold only letters, digits and
  // underscores.
  const char* what;
  Units units;
  std::string bytes;
};

class Names : public testing::TestWithParam<NameCase> {};

// Each direction is held against the table, so matching errors in the two cannot cancel out.
TEST_P(Names, GoToUtf8AndBackUnchanged) {
  const NameCase& c = GetParam();
  EXPECT_EQ(utf8Of(c.units), c.bytes);
  EXPECT_EQ(unitsOf(c.bytes), c.units);
}

// The pair D83D DCE7 is 0x10000 + (0x3D << 10) + 0xE7 = U+1F4E7, four bytes. A surrogate without
// its partner takes three bytes, as D800 gives ED A0 80, and must come back as itself.
INSTANTIATE_TEST_SUITE_P(
    Names, Names,
    testing::Values(
        NameCase{"empty", {}, ""},
        NameCase{"ascii", {'a', '.', 's', 't', 'o', 'r', 'e'}, "a.store"},
        NameCase{"two_bytes", {'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
        NameCase{"edges_of_two_bytes", {0x7F, 0x80, 0x7FF}, "\x7F\xC2\x80\xDF\xBF"},
        NameCase{"cyrillic", {0x43F, 0x43E, 0x447, 0x442, 0x430},
                 "\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0"},
        NameCase{"cjk", {0x90AE, 0x4EF6}, "\xE9\x82\xAE\xE4\xBB\xB6"},
        NameCase{"edges_of_three_bytes", {0x800, 0xFFFF}, "\xE0\xA0\x80\xEF\xBF\xBF"},
        NameCase{"surrogate_pair", {'x', 0xD83D, 0xDCE7}, "x\xF0\x9F\x93\xA7"},
        // U+10000, the first code point past 16 bits, and U+10FFFF, the last.
        NameCase{"lowest_pair", {0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        NameCase{"highest_pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        NameCase{"high_alone", {0xD800, 'a'}, "\xED\xA0\x80" "a"},
        NameCase{"high_alone_at_end", {'a', 0xDBFF}, "a\xED\xAF\xBF"},
        NameCase{"low_alone", {0xDC00}, "\xED\xB0\x80"},
        NameCase{"pair_in_wrong_order", {0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

// Bytes that are no UTF-8: each byte that starts no well-formed sequence
// becomes one U+FFFD, and what follows is read afresh.
struct MalformedCase {
  const char* what;
  std::string bytes;
  Units units;
};

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesOneReplacementPerStrayByte) {
  const MalformedCase& c = GetParam();
  EXPECT_EQ(unitsOf(c.bytes), c.units);
}

const wchar_t kBad = 0xFFFD;

// E9 82 lacks its third byte: E9 gives one replacement, then 82 is read afresh and gives another.
// The literal "\xC3" "b" is split because a hex escape would take in the b.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Malformed,
    testing::Values(
        MalformedCase{"continuation_alone", "\x80", {kBad}},
        MalformedCase{"lead_cut_short", "a\xC3", {'a', kBad}},
        MalformedCase{"lead_before_ascii", "\xC3" "b", {kBad, 'b'}},
        MalformedCase{"three_cut_short", "\xE9\x82", {kBad, kBad}},
        MalformedCase{"four_cut_short", "\xF0\x9F\x93", {kBad, kBad, kBad}},
        MalformedCase{"overlong_two", "\xC0\xAF", {kBad, kBad}},
        MalformedCase{"overlong_three", "\xE0\x80\xAF", {kBad, kBad, kBad}},
        MalformedCase{"overlong_four", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},
        MalformedCase{"past_10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
        MalformedCase{"lead_F5", "\xF5\x80\x80\x80", {kBad, kBad, kBad, kBad}},
        MalformedCase{"lead_FF", "\xFF" "z", {kBad, 'z'}},
        MalformedCase{"good_after_bad", "\x80\xD0\xBF", {kBad, 0x43F}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace msgextract
