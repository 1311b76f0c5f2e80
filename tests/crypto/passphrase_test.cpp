/*
 * Covers what is derived from a typed secret. Argon2id is compared with known hashes; passphrase
 * sealing is checked for its layout of salt, nonce, ciphertext and tag, and for its error texts;
 * password records are checked by verifying right and wrong input. Opening derives the key again
 * from the salt stored in front, so a sealed value needs nothing but its phrase.
 */
#include <gtest/gtest.h>

#include "crypto/aead.hpp"
#include "crypto/passphrase.hpp"
#include "crypto/password.hpp"
#include "util/hex.hpp"

namespace quorl::crypto {
namespace {

// Expected values computed with the reference `argon2` command-line tool:
//   echo -n PASSWORD | argon2 SALT -id -k 19456 -t 2 -p 1 -l 32 -r
TEST(Argon2id, MatchesTheReferenceImplementation) {
  struct Case {
    std::string_view secret, salt, hash;
  };
  const Case cases[] = {
      {"correct horse battery staple", "saltsaltsaltsalt",
       "40a1eb839b5ac8b19c37e6341d53cd681ab290e54b53194c919c9c5c4d6e5913"},
      {"пароль", "0123456789abcdef", "7db479be3d2d8448352ec6fccf5cc16f5236a50f25e9b5573b61b6db215f9a57"},
  };
  for (const auto& c : cases) {
    auto out = argon2id(as_bytes(c.secret), as_bytes(c.salt));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(util::encode_hex(*out), c.hash) << c.secret;
  }
}

TEST(Argon2id, RefusalIsReportedWithItsPrefix) {
  // Argon2 requires a salt of at least 8 bytes, and this one has 5.
  auto out = argon2id(as_bytes("x"), as_bytes("short"));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("argon2: ")) << out.error().text();
}

TEST(PassphraseSealing, RoundTripsWithFreshSaltAndNonce) {
  auto empty = seal_with_passphrase("phrase", "");
  ASSERT_TRUE(empty);
  // 16 bytes of salt, 12 of nonce, no ciphertext and 16 of tag.
  EXPECT_EQ(empty->size(), 44u);
  EXPECT_EQ(open_with_passphrase("phrase", *empty)->view(), "");

  std::string text = R"({"hosts":[{"name":"сервер"}]})";
  auto a = seal_with_passphrase("phrase", text), b = seal_with_passphrase("phrase", text);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), text.size() + 44);
  // Salt and nonce are compared separately, since whole values would differ even if just one of
  // them were fresh.
  EXPECT_NE(Bytes(a->begin(), a->begin() + 16), Bytes(b->begin(), b->begin() + 16));
  EXPECT_NE(Bytes(a->begin() + 16, a->begin() + 28), Bytes(b->begin() + 16, b->begin() + 28));
  EXPECT_EQ(open_with_passphrase("phrase", *a)->view(), text);
  EXPECT_EQ(open_with_passphrase("phrase", *b)->view(), text);
}

TEST(PassphraseSealing, FaultsAndWrongPhrases) {
  Bytes good = *seal_with_passphrase("Phrase", "vault");
  const std::string kDamaged = "выгрузка повреждена", kWrong = "Не та парольная фраза";
  Bytes altered = good;
  // Ciphertext starts at byte 28, so this changes its third byte.
  altered[30] ^= 0x80;
  struct Case {
    std::string name, phrase;
    Bytes value;
    std::string message;
  };
  // Up to 28 bytes there is only salt and nonce, which is reported as damage. Anything longer is
  // tried with the derived key, and there a cut or altered value cannot be told from a wrong
  // phrase. The phrase counts exactly as typed: no trimming, no case folding.
  const Case cases[] = {
      {"28 bytes", "Phrase", Bytes(good.begin(), good.begin() + 28), kDamaged},
      {"empty", "Phrase", {}, kDamaged},
      {"29 bytes", "Phrase", Bytes(good.begin(), good.begin() + 29), kWrong},
      {"43 bytes", "Phrase", Bytes(good.begin(), good.begin() + 43), kWrong},
      {"truncated", "Phrase", Bytes(good.begin(), good.end() - 1), kWrong},
      {"altered", "Phrase", altered, kWrong},
      {"trailing blank", "Phrase ", good, kWrong},
      {"other case", "phrase", good, kWrong},
  };
  for (const auto& c : cases) {
    auto r = open_with_passphrase(c.phrase, c.value);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.message) << c.name;
  }
}

TEST(PassphraseSealing, PlaintextThatIsNotUtf8IsRefused) {
  Bytes value(28, 0x01);  // salt and nonce
  KeyBytes key = *derive_key("p", ByteView(value).first(16));
  // A copy, not a view: encrypt appends to value, which may move its storage.
  const Bytes nonce(value.begin() + 16, value.end());
  ASSERT_TRUE(aead::encrypt(key, nonce, as_bytes("\xFF"), value));
  auto r = open_with_passphrase("p", value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "выгрузка не в UTF-8: неверная последовательность UTF-8 с байта 0");
}

TEST(Passwords, HashAndVerify) {
  auto record = hash_password("s3cret пароль");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->salt.size(), 16u);
  EXPECT_EQ(record->hash.size(), 32u);
  // The star unwraps the result. Without it the check would only say that verification ran, not
  // that the password matched.
  EXPECT_TRUE(*verify_password("s3cret пароль", record->salt, record->hash));
  EXPECT_FALSE(*verify_password("s3cret пароль ", record->salt, record->hash));
  // A stored hash one byte short is a plain mismatch, not an error.
  EXPECT_FALSE(*verify_password("s3cret пароль", record->salt, Bytes(record->hash.begin(), record->hash.end() - 1)));
  EXPECT_NE(record->salt, hash_password("s3cret пароль")->salt);
}

TEST(Passwords, ConstantTimeComparisonStillComparesEverything) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Differences in the last byte, the first byte and the length, with an empty side too. Only the
  // answers are checked, not the timing.
  const Case cases[] = {
      {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "xbc", false}, {"abc", "ab", false},
      {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace quorl::crypto
