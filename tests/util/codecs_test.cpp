// base64, base32, hex and percent-encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/base32.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"

namespace quorl::util {
namespace {

// Copies the bytes into an owning string so that a mismatch is printed as text.
std::string text_of(const Bytes& b) { return std::string(as_text(b)); }

// RFC 4648 section 10.
struct Vector {
  std::string_view plain, base64, base32;
};
constexpr Vector kRfcVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "MY======"},
    {"fo", "Zm8=", "MZXQ===="},
    {"foo", "Zm9v", "MZXW6==="},
    {"foob", "Zm9vYg==", "MZXW6YQ="},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(encode_base64(v.plain), v.base64) << v.plain;
    auto decoded = decode_base64(v.base64);
    // ASSERT leaves the test on failure, so the dereference below never meets a failed result; the
    // streamed error() is evaluated only when the check fails.
    ASSERT_TRUE(decoded) << v.base64 << ": " << decoded.error().text();
    EXPECT_EQ(text_of(*decoded), v.plain);
  }
}

TEST(Base64, UsesPlusAndSlashAndOmitsPaddingOnRequest) {
  // The bits split into 62, 63, 62, 63, 63 and 32, so both "+" and "/" appear; one byte is left
  // over after a group of three, hence two padding signs.
  const Bytes bytes{0xfb, 0xff, 0xbf, 0xfe};
  EXPECT_EQ(encode_base64(bytes), "+/+//g==");
  EXPECT_EQ(encode_base64_unpadded(bytes), "+/+//g");
  EXPECT_EQ(*decode_base64("+/+//g=="), bytes);
}

// Long inputs go six bytes at a time: every length around those steps, over every byte
// value, against an encoding taken six bits at a time.
TEST(Base64, LongInputsMatchBitByBitEncoding) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto reference = [&](const Bytes& in, bool pad) {
    std::string out;
    // At most 12 low bits of acc are still pending after a new byte, so older ones may fall off
    // the top of the word.
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto b : in) {
      acc = acc << 8 | b;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[acc >> bits & 63];
      }
    }
    // Two or four bits can remain; they move to the top of a sextet with zeros below. For "f"
    // (0x66), 011001 gives "Z" and the remaining 10 becomes 100000, which is 32, "g".
    if (bits > 0) out += kAlphabet[acc << (6 - bits) & 63];
    while (pad && out.size() % 4 != 0) out += '=';
    return out;
  };
  std::vector<std::size_t> lengths = {4095, 4096, 4097, 32768};
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (auto n : lengths) {
    Bytes in(n);
    // 131 is odd, so 256 consecutive indices give 256 different bytes once the cast drops the
    // higher bits.
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<std::uint8_t>(i * 131 + 7);
    ASSERT_EQ(encode_base64(in), reference(in, true)) << n << " bytes";
    ASSERT_EQ(encode_base64_unpadded(in), reference(in, false)) << n << " bytes";
  }
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  // "Zh==" leaves 0001 after its one byte where "Zg==" leaves 0000; accepting both would give "f"
  // two spellings. The last entry appends the two UTF-8 bytes of a Cyrillic letter.
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much
      "Z===",      // a lone character
      "Zh==",      // trailing bits set
      "Zm9=",      // trailing bits set
      "Zm 9v",     // white space
      "Zm9v\n",    // line end
      "Zm9v-_==",  // URL-safe alphabet
      "Zg==Zg==",  // padding in the middle
      "=Zm9",      // padding first
      "Zm9v\xd0\xb0",
  };
  for (const char* text : bad) {
    auto r = decode_base64(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "данные не в base64") << text;
    EXPECT_EQ(r.error().causes().size(), 1u) << text;  // the decoder's description of the fault
  }
}

TEST(Base32, EncodesTheStandardVectorsWithAndWithoutPadding) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(encode_base32(as_bytes(v.plain)), v.base32) << v.plain;
    // Without padding, find returns npos and substr keeps the whole text, which covers the empty
    // vector and "MZXW6YTB".
    std::string unpadded(v.base32.substr(0, v.base32.find('=')));
    EXPECT_EQ(encode_base32(as_bytes(v.plain), false), unpadded);
  }
}

TEST(Base32, LenientDecodingAcceptsWhatPeopleTypeAndCopy) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(text_of(*decode_base32_lenient(v.base32)), v.plain);
  struct Case {
    std::string_view text, plain;
  };
  // The no-break space literal is split because "6" would otherwise be read as part of the hex
  // escape. Nine characters carry 45 bits, so five bytes come out; a single "M" has too few for
  // one.
  const Case cases[] = {
      {"mzxw6ytboi", "foobar"},
      {"MZXW 6YTB OI==", "foobar"},
      {"\tMZXW\n6YTB\r\nOI", "foobar"},
      {"MZ=XW6YTBOI", "foobar"},                       // "=" skipped wherever it stands
      {"MZXW\xC2\xA0" "6YTB\xE3\x80\x80OI", "foobar"},  // no-break and ideographic spaces
      {"MZXW6YTBO", "foob" "a"},                        // leftover bits dropped
      {"M", ""},
      {"", ""},
      {"  ==  ", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_base32_lenient(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(text_of(*r), c.plain) << c.text;
  }
}

TEST(Base32, ForeignCharactersEndTheDecoding) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the text with a NUL reaches the decoder whole; cut at the
  // NUL it would be plain "MZ", which has no foreign character.
  const std::string_view bad[] = {"MZXW0"sv, "MZXW1"sv,         "MZXW8"sv,      "MZXW9"sv, "MZ-XW"sv,
                                  "MZ\xC3\xA9XW"sv, "MZ\xD0\x90"sv, "MZ\xFF"sv, "MZ\0X"sv};
  for (std::string_view text : bad) {
    auto r = decode_base32_lenient(text);
    ASSERT_FALSE(r) << testing::PrintToString(std::string(text));
    EXPECT_EQ(r.error().text(), "в ключе посторонний знак");
  }
}

// Encoding keeps leading zeros, and decoding takes either case but refuses an odd digit count.
TEST(Hex, LowerCaseTwoDigitsPerByteAndBack) {
  const Bytes bytes{0x0a, 0x00, 0xff, 0x7b};
  EXPECT_EQ(encode_hex(bytes), "0a00ff7b");
  EXPECT_EQ(*decode_hex("0A00Ff7b"), bytes);
  EXPECT_FALSE(decode_hex("0a0"));
  EXPECT_FALSE(decode_hex("0g"));
}

TEST(Percent, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string_view in, out;
  };
  // Escaping works on UTF-8 bytes, so "ё" becomes two escapes, and "%" is itself escaped.
  const Case cases[] = {
      {"Orvanel:anna", "Orvanel%3Aanna"},
      {"anna smith", "anna%20smith"},
      {"a+b/c?d&e=f#", "a%2Bb%2Fc%3Fd%26e%3Df%23"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"ё", "%D1%91"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorl::util
