#pragma once
// ChaCha20-Poly1305 (IETF, 12-byte nonce). Stored values use empty associated data.
#include <optional>
#include <string>

#include "crypto/key_bytes.hpp"
#include "util/bytes.hpp"

namespace quorl::crypto::aead {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Appends ciphertext and tag to `out`; false when the message is too long to encrypt.
bool encrypt(const KeyBytes& key, ByteView nonce, ByteView plain, Bytes& out, ByteView associated = {});

// The plaintext of ciphertext+tag, or nothing when it does not authenticate.
std::optional<std::string> decrypt(const KeyBytes& key, ByteView nonce, ByteView sealed, ByteView associated = {});

}  // namespace quorl::crypto::aead
