/*
 * Stretches pass phrases into 32-byte keys with libsodium's Argon2id and seals texts under them.
 * Sealing and opening both go through derive_key, which wraps argon2id. Sealing draws a salt and
 * puts it at the front of the value, and opening reads it back from there to arrive at the same
 * key. Failures travel back to the caller as errors in Result.
 */
#include "crypto/passphrase.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "crypto/sodium_init.hpp"
#include "util/utf8.hpp"

namespace quorl::crypto {

Result<Bytes> argon2id(ByteView secret, ByteView salt) {
  detail::ensure_sodium();
  if (salt.size() != crypto_pwhash_SALTBYTES)
    return fail(fmt::format("argon2: соль длиной {} байт, нужно {}", salt.size(), crypto_pwhash_SALTBYTES));
  if (secret.size() > crypto_pwhash_PASSWD_MAX) return fail("argon2: слишком длинный пароль");
  Bytes out(kArgon2OutputSize);
  // Cleared so that a value found after a failure comes from this call; if it is still zero, the
  // general text is used.
  errno = 0;
  // libsodium takes the memory limit in bytes: 19456 * 1024 = 19922944.
  int rc = crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(secret.data()), secret.size(),
                         salt.data(), kArgon2Passes, kArgon2MemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    int err = errno;
    return fail(fmt::format("argon2: {}", err != 0 ? std::strerror(err) : "вычисление не удалось"));
  }
  return out;
}

Result<KeyBytes> derive_key(std::string_view passphrase, ByteView salt) {
  Bytes out = QTRY(argon2id(as_bytes(passphrase), salt));
  KeyBytes key(std::span<const std::uint8_t, KeyBytes::kSize>(out.data(), KeyBytes::kSize));
  secure_wipe(out.data(), out.size());
  return key;
}

Result<Bytes> seal_with_passphrase(std::string_view passphrase, std::string_view text) {
  Bytes out = QTRY(random_bytes(kSaltSize));
  // `out` holds just the salt here, so it is passed whole. The nonce must be appended afterwards,
  // because argon2id refuses a salt of any other length.
  KeyBytes key = QTRY(derive_key(passphrase, out));
  Bytes nonce = QTRY(random_bytes(aead::kNonceSize));
  out.insert(out.end(), nonce.begin(), nonce.end());
  if (!aead::encrypt(key, nonce, as_bytes(text), out)) return fail("не удалось зашифровать выгрузку");
  return out;
}

Result<Secret> open_with_passphrase(std::string_view passphrase, ByteView sealed) {
  constexpr std::size_t kHead = kSaltSize + aead::kNonceSize;
  // kHead is 16 + 12 = 28. A value of 29 to 43 bytes passes here and stops at the next check; 44
  // bytes is a sealed empty text.
  if (sealed.size() <= kHead) return fail("выгрузка повреждена");
  // A rest too short to hold a tag cannot authenticate under any key: no derivation needed.
  if (sealed.size() < kPassphraseOverhead) return fail("Не та парольная фраза");
  KeyBytes key = QTRY(derive_key(passphrase, sealed.first(kSaltSize)));
  auto plain = aead::decrypt(key, sealed.subspan(kSaltSize, aead::kNonceSize), sealed.subspan(kHead));
  if (!plain) return fail("Не та парольная фраза");
  if (auto ok = util::check_utf8(*plain); !ok) {
    // The value has authenticated, so these bytes are real plaintext and are cleared before the
    // error leaves.
    secure_wipe(*plain);
    return fail(ok.error().wrap("выгрузка не в UTF-8"));
  }
  Secret secret(std::move(*plain));
  secure_wipe(*plain);
  return secret;
}

}  // namespace quorl::crypto
