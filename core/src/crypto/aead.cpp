/*
 * Encrypts and decrypts short messages with libsodium's ChaCha20-Poly1305, keeping the tag
 * directly behind the ciphertext. Both functions check sizes before calling the library and leave
 * the nonce to the caller, who must never reuse one with the same key.
 */
#include "crypto/aead.hpp"

#include <sodium.h>

#include "crypto/sodium_init.hpp"
#include "util/secret.hpp"

namespace quorl::crypto::aead {

bool encrypt(const KeyBytes& key, ByteView nonce, ByteView plain, Bytes& out, ByteView associated) {
  detail::ensure_sodium();
  if (nonce.size() != kNonceSize || plain.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return false;
  // Existing content is kept, so a caller can put the nonce first: 12 bytes plus a 5-byte text and
  // the tag make 33. The resize may reallocate, so no input view may point into out.
  std::size_t at = out.size();
  out.resize(at + plain.size() + kTagSize);
  unsigned long long written = 0;
  int rc = crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + at, &written, plain.data(), plain.size(),
                                                     associated.data(), associated.size(), nullptr, nonce.data(), key.data());
  if (rc != 0) {
    out.resize(at);
    return false;
  }
  out.resize(at + written);
  return true;
}

std::optional<std::string> decrypt(const KeyBytes& key, ByteView nonce, ByteView sealed, ByteView associated) {
  detail::ensure_sodium();
  // Input shorter than a tag would make the size subtraction below wrap around.
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  std::string plain(sealed.size() - kTagSize, '\0');
  unsigned long long written = 0;
  int rc = crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written,
                                                     nullptr, sealed.data(), sealed.size(), associated.data(),
                                                     associated.size(), nonce.data(),
                                                     key.data());
  if (rc != 0) {
    secure_wipe(plain);
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

}  // namespace quorl::crypto::aead
