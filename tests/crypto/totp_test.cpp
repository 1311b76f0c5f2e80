/*
 * Checks one-time codes against published vectors, then the tolerance for clock drift, for loosely
 * typed codes and for loosely written secrets, and last the making of new secrets and enrolment
 * links. Most cases reuse one fixed secret and the code 287082, which belongs to second 59, so a
 * failure points to the rule being varied. Time is always passed in, so no result depends on when
 * the tests run.
 */
#include <gtest/gtest.h>

#include "crypto/totp.hpp"
#include "util/base32.hpp"

namespace quorl::crypto::totp {
namespace {

using Clock = std::chrono::system_clock;
Clock::time_point at(std::int64_t unix_seconds) { return Clock::time_point(std::chrono::seconds(unix_seconds)); }

// The SHA-1 seed of RFC 6238, "12345678901234567890", in base32.
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(Totp, CodesMatchTheRfcVectors) {
  // Ties the base32 constant to the seed text first; with a wrong constant every vector below
  // would fail for a misleading reason.
  ASSERT_EQ(util::encode_base32(as_bytes("12345678901234567890"), false), kRfcSecret);
  struct Case {
    std::int64_t time;
    std::string_view code;  // last six of the RFC's eight digits
  };
  const Case cases[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*code_at(kRfcSecret, c.time), c.code) << c.time;
    // (Year 2603 is past what a nanosecond clock can hold; code_at covers it.)
    if (c.time < 9'000'000'000) {
      // Signed 64-bit nanoseconds end near 9.22e9 seconds, so only the 20000000000 case skips this
      // call.
      EXPECT_TRUE(check(kRfcSecret, c.code, at(c.time))) << c.time;
    }
  }
}

TEST(Totp, AcceptsOneStepEitherSide) {
  // 287082 is the code of step 1 (30..59): steps 0, 1 and 2 accept it.
  struct Case {
    std::int64_t time;
    bool accepted;
  };
  // Time -5 has to count as step 0: rounded down to step -1, its window would end at step 0 and
  // refuse the code of step 1. At the other end, 89 is still step 2, while 90 begins step 3.
  const Case cases[] = {{-5, true}, {0, true}, {29, true}, {30, true}, {59, true}, {60, true},
                        {89, true}, {90, false}, {119, false}, {150, false}};
  for (const auto& c : cases) EXPECT_EQ(check(kRfcSecret, "287082", at(c.time)), c.accepted) << c.time;

  // Two steps back is refused.
  std::string old = *code_at(kRfcSecret, 1111111109 - 60);
  // Six digits can coincide by chance, and equal codes would make the refusal below meaningless.
  ASSERT_NE(old, *code_at(kRfcSecret, 1111111109));
  EXPECT_FALSE(check(kRfcSecret, old, at(1111111109)));
  std::string prev = *code_at(kRfcSecret, 1111111109 - 30), next = *code_at(kRfcSecret, 1111111109 + 30);
  EXPECT_TRUE(check(kRfcSecret, prev, at(1111111109)));
  EXPECT_TRUE(check(kRfcSecret, next, at(1111111109)));
}

TEST(Totp, TypedCodeKeepsOnlyItsAsciiDigits) {
  struct Case {
    std::string_view typed;
    bool accepted;
  };
  // What counts is six digits after filtering: "28a7082" keeps 287082, but "287O82" has a letter O
  // and keeps only five. The split literal stops the hex escape from swallowing the 82.
  const Case cases[] = {
      {"287082", true},   {"287 082", true},   {"287-082", true},  {" 287082\n", true}, {"28a7082", true},
      {"28708", false},   {"2870821", false},  {"", false},        {"287O82", false},
      {"287\xD9\xA0" "82", false},  // an Arabic-Indic zero is not an ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(check(kRfcSecret, c.typed, at(59)), c.accepted) << c.typed;
}

TEST(Totp, SecretIsReadLeniently) {
  const char* same[] = {
      "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",
      "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====",
      "GEZDGNBVGY3TQOJQ\xC2\xA0GEZDGNBVGY3TQOJQ",
  };
  for (const char* s : same) EXPECT_TRUE(check(s, "287082", at(59))) << s;
  // 0, 1, 8 and 9 are outside the base32 alphabet and are not read as lookalike letters; one
  // foreign character refuses the whole secret.
  const char* foreign[] = {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ0", "1EZDGNBVGY3TQOJQ", "GEZD8", "GEZD9",
                           "GEZDÉGNBV"};
  for (const char* s : foreign) {
    EXPECT_FALSE(check(s, "287082", at(59))) << s;
    EXPECT_FALSE(code_at(s, 59)) << s;
  }
  // An empty secret is a key of zero bytes, still usable.
  std::string empty_code = *code_at("", 59);
  EXPECT_TRUE(check("", empty_code, at(59)));
}

TEST(Totp, NewSecretsAreThirtyTwoBase32Letters) {
  auto a = secret(), b = secret();
  ASSERT_TRUE(a && b);
  for (const std::string& s : {*a, *b}) {
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << s;
    // 32 letters of 5 bits make 160 bits, exactly 20 bytes, so no padding is needed.
    EXPECT_EQ(util::decode_base32_lenient(s)->size(), 20u);
  }
  EXPECT_NE(*a, *b);
}

TEST(Totp, EnrolmentLink) {
  struct Case {
    std::string_view account, issuer, link;
  };
  // The colon joining issuer and account is escaped too, a space becomes %20 rather than a plus,
  // and Cyrillic is escaped byte by byte as UTF-8.
  const Case cases[] = {
      {"anna", "Orvanel",
       "otpauth://totp/Orvanel%3Aanna?secret=S3CR&issuer=Orvanel&algorithm=SHA1&digits=6&period=30"},
      {"anna smith", "Orvanel",
       "otpauth://totp/Orvanel%3Aanna%20smith?secret=S3CR&issuer=Orvanel&algorithm=SHA1&digits=6&period=30"},
      {"ёж+1", "My Co",
       "otpauth://totp/My%20Co%3A%D1%91%D0%B6%2B1?secret=S3CR&issuer=My%20Co&algorithm=SHA1&digits=6&period=30"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri("S3CR", c.account, c.issuer), c.link);
}

}  // namespace
}  // namespace quorl::crypto::totp
