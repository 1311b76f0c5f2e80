/*
 * Checks encryption against a published vector, opens the result again, then confirms that
 * decryption fails for a changed tag or for missing associated data.
 */
#include <gtest/gtest.h>

#include "crypto/aead.hpp"
#include "util/hex.hpp"

namespace quorl::crypto {
namespace {

Bytes hex(std::string_view text) { return *util::decode_hex(text); }

// RFC 8439, section 2.8.2.
TEST(Aead, MatchesTheChaCha20Poly1305TestVector) {
  Bytes key_bytes = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  KeyBytes key(std::span<const std::uint8_t, 32>(key_bytes.data(), 32));
  Bytes nonce = hex("070000004041424344454647");
  Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  std::string_view plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  // The last 32 hex digits are the 16-byte tag, which the output carries straight after the
  // ciphertext.
  std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
      "6116"
      "1ae10b594f09e26a7e902ecbd0600691";

  Bytes out;
  ASSERT_TRUE(aead::encrypt(key, nonce, as_bytes(plain), out, aad));
  EXPECT_EQ(util::encode_hex(out), expected);

  auto back = aead::decrypt(key, nonce, out, aad);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);

  // The last byte belongs to the tag, so one flipped bit must fail authentication. Flipping it
  // back afterwards leaves the missing associated data as the sole cause of the next failure.
  out.back() ^= 1;
  EXPECT_FALSE(aead::decrypt(key, nonce, out, aad));
  out.back() ^= 1;
  EXPECT_FALSE(aead::decrypt(key, nonce, out));  // associated data is bound too
}

}  // namespace
}  // namespace quorl::crypto
