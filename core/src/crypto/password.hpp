#pragma once
// User password records: a fresh 16-byte salt and the Argon2id hash of the password.
#include <string_view>

#include "crypto/compare.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::crypto {

struct PasswordRecord {
  Bytes salt;  // 16 bytes
  Bytes hash;  // 32 bytes
};

Result<PasswordRecord> hash_password(std::string_view password);

// Recomputes the hash with the stored salt and compares it in constant time.
// An Argon2 failure is an error (the caller turns it into its own sign-in message).
Result<bool> verify_password(std::string_view password, ByteView salt, ByteView hash);

}  // namespace quorl::crypto
