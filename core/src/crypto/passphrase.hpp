#pragma once
// Keys derived from what a person knows: Argon2id with one fixed parameter set
// (m = 19456 KiB, t = 2, p = 1, version 0x13, 32-byte output, no secret key, no
// associated data), and sealing a text under a pass phrase so that it can be opened on
// another machine (the sync vault body).
//
// Pass-phrase-sealed value: 16-byte salt | 12-byte nonce | ChaCha20-Poly1305 ciphertext |
// 16-byte tag; its length is the text's byte length + 44.
// Pass phrases and passwords are used as their exact bytes (no trimming, no folding).
#include <string_view>

#include "crypto/key_bytes.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::crypto {

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kArgon2OutputSize = 32;
inline constexpr std::size_t kArgon2MemoryKiB = 19456;
inline constexpr std::size_t kArgon2Passes = 2;
inline constexpr std::size_t kPassphraseOverhead = 16 + 12 + 16;  // salt, nonce, tag

// 32 bytes. The salt must be 16 bytes. Error: "argon2: {what the implementation refused}".
Result<Bytes> argon2id(ByteView secret, ByteView salt);

// The Argon2id output as a key; the intermediate buffer is wiped.
Result<KeyBytes> derive_key(std::string_view passphrase, ByteView salt);

// Fresh salt and nonce each call. Error: "не удалось зашифровать выгрузку", or the
// random source's.
Result<Bytes> seal_with_passphrase(std::string_view passphrase, std::string_view text);

// Errors: "выгрузка повреждена" (shorter than 29 bytes), "Не та парольная фраза" (wrong
// pass phrase, altered or truncated value), "выгрузка не в UTF-8" (cause: where it breaks).
Result<Secret> open_with_passphrase(std::string_view passphrase, ByteView sealed);

}  // namespace quorl::crypto
