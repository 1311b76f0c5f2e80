#include <gtest/gtest.h>

#include "util/text.hpp"

namespace quorl::util {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, both, start, end;
  };
  const Case cases[] = {
      {"  abc  ", "abc", "abc  ", "  abc"},
      {"\t\r\n\v\f a b \n", "a b", "a b \n", "\t\r\n\v\f a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},  // NBSP, ideographic space
      {"\xC2\x85x\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xC2\x85x"},  // NEL, line separator
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},  // broken bytes are kept
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(Text, LowerCasingIsFullAndUntailored) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"Prod-DB.Example.COM", "prod-db.example.com"},
      {"ПРИВЕТ Ёж", "привет ёж"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΟΔΟΣ", "οδος"},          // final sigma in context
      {"İ", "i\xCC\x87"},        // dotted capital I: i + combining dot, no Turkish tailoring
      {"I", "i"},
      {"Straße", "straße"},
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorl::util
