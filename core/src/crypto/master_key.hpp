#pragma once
// The installation's master key (`master.key`, 32 raw bytes, mode 0600) and the sealing of
// stored secrets under it.
//
// Sealed value: 12-byte random nonce | ChaCha20-Poly1305 ciphertext | 16-byte tag, empty
// associated data; its length is the text's byte length + 28.
#include <filesystem>
#include <string_view>

#include "crypto/key_bytes.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::crypto {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

class MasterKey {
 public:
  static constexpr std::size_t kSize = KeyBytes::kSize;
  static constexpr std::size_t kOverhead = kNonceSize + kTagSize;  // 28

  // Reads the key at `path`, or creates it when (and only when) no file is there:
  // missing parent folders are created, the file is created exclusively with mode 0600
  // and published atomically, so a concurrent creator that loses the race reads the
  // winner's key. A key file of the wrong length or one that cannot be read is an
  // error, and the file is never replaced.
  // Errors: "не читается {path}" (cause: system error), "{path} повреждён: ожидалось 32 байта",
  // "не записывается {path}" (cause: system error), the bare system error of folder creation.
  static Result<MasterKey> load_or_create(const std::filesystem::path& path);

  // A key from known bytes (tests, tools).
  explicit MasterKey(std::span<const std::uint8_t, kSize> bytes) : key_(bytes) {}

  // Fresh nonce each call. Error: "не удалось зашифровать секрет", or the random source's.
  Result<Bytes> seal(std::string_view text) const;

  // Errors: "секрет повреждён" (12 bytes or fewer), "секрет не расшифровывается этим
  // мастер-ключом" (does not authenticate), "секрет не в UTF-8" (cause: where it breaks).
  Result<Secret> open(ByteView sealed) const;

 private:
  KeyBytes key_;
};

}  // namespace quorl::crypto
