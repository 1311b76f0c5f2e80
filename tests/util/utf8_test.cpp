/*
 * Checks that ill-formed UTF-8 is handled alike on every path: the decoder substitutes U+FFFD, the
 * check reports a byte offset, stepping yields a code point with its length, and appending encodes
 * or substitutes.
 */
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace quorl::util {
namespace {

// A macro rather than a constant, so that it joins neighbouring literals. Keep the space after it:
// R directly before a quote would start a raw string.
#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string_view in, out;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x82a"
  // would be one escape, not a byte and a letter.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"ё中😀", "ё中😀"},
      {"\x80", R},
      {"\xFF\xFE", R R},
      {"\xC3", R},                              // truncated at the end
      {"\xE2\x82", R},                          // one replacement for the truncated sequence
      {"\xE2\x82" "a", R "a"},
      {"\xF0\x9F\x98", R},
      {"\xC0\xAF", R R},                        // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R R R},                  // overlong three-byte form
      {"\xED\xA0\x80", R R R},                  // surrogate
      {"\xF0\x80\x80\x80", R R R R},            // overlong four-byte form
      {"\xF4\x90\x80\x80", R R R R},            // past U+10FFFF
      {"\xF5\x80", R R},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(std::string(c.in));
    // Text is valid exactly when decoding leaves it unchanged, so a row needs no separate flag.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Utf8, CheckNamesTheOffsetOfTheFirstBrokenSequence) {
  EXPECT_TRUE(check_utf8("ёж"));
  auto r = check_utf8("ab\xD1\x91\xE2\x82");
  ASSERT_FALSE(r);
  // Zero-based bytes, not characters: "ab" fills 0 and 1, the two-byte letter 2 and 3, so the
  // truncated sequence starts at 4.
  EXPECT_EQ(r.error().text(), "неверная последовательность UTF-8 с байта 4");
}

TEST(Utf8, StepsThroughCodePoints) {
  std::string_view text = "aё😀";
  Utf8Step a = next_code_point(text, 0), yo = next_code_point(text, 1), smile = next_code_point(text, 3);
  EXPECT_EQ(a.code_point, U'a');
  EXPECT_EQ(yo.code_point, U'ё');
  EXPECT_EQ(yo.length, 2u);
  EXPECT_EQ(smile.code_point, U'😀');
  EXPECT_EQ(smile.length, 4u);
}

TEST(Utf8, AppendWritesEveryLengthAndReplacesNonScalarValues) {
  std::string out;
  for (char32_t cp : {U'a', U'ё', U'中', U'😀', char32_t{0xD800}, char32_t{0x110000}}) append_utf8(out, cp);
  EXPECT_EQ(out, "aё中😀" R R);
}

}  // namespace
}  // namespace quorl::util
