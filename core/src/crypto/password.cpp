/*
 * Makes and checks password hashes with argon2id; verification needs the salt kept beside the hash
 * to arrive at the same bytes.
 */
#include "crypto/password.hpp"

#include "crypto/passphrase.hpp"
#include "crypto/random.hpp"
#include "util/secret.hpp"

namespace quorl::crypto {

Result<PasswordRecord> hash_password(std::string_view password) {
  PasswordRecord record;
  record.salt = QTRY(random_bytes(kSaltSize));
  record.hash = QTRY(argon2id(as_bytes(password), record.salt));
  return record;
}

Result<bool> verify_password(std::string_view password, ByteView salt, ByteView hash) {
  Bytes offered = QTRY(argon2id(as_bytes(password), salt));
  bool same = equal_constant_time(offered, hash);
  // On a match these bytes equal the stored hash, so they are wiped.
  secure_wipe(offered.data(), offered.size());
  return same;
}

}  // namespace quorl::crypto
