#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace msgextract {
namespace {

struct TextCase {
  std::string body;
  std::string text;
};

class LineEnds : public testing::TestWithParam<TextCase> {};

TEST_P(LineEnds, EachLineFeedGetsACarriageReturnAndNothingElseChanges) {
  const TextCase& c = GetParam();
  const unsigned char* body =
      reinterpret_cast<const unsigned char*>(c.body.data());
  ASSERT_EQ(translatedLength(body, c.body.size()), c.text.size());
  std::string out(c.text.size(), '?');
  translateLineEnds(body, c.body.size(),
                    reinterpret_cast<unsigned char*>(&out[0]));
  EXPECT_EQ(out, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LineEnds,
    testing::Values(TextCase{"", ""},
                    TextCase{"ab\ncd", "ab\r\ncd"},
                    TextCase{"line\r\n", "line\r\r\n"},
                    TextCase{"\n\n", "\r\n\r\n"},
                    TextCase{"\n", "\r\n"},
                    TextCase{"no line end", "no line end"},
                    TextCase{std::string("\x1a\0\r", 3), std::string("\x1a\0\r", 3)},
                    TextCase{std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)}));

}  // namespace
}  // namespace msgextract
