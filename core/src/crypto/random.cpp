/*
 * Hands out operating-system random bytes as a buffer or a hex token, both filled through
 * fill_random.
 */
#include "crypto/random.hpp"

#include "util/hex.hpp"
#include "util/secret.hpp"
#include "util/system_random.hpp"

namespace quorl::crypto {

Status fill_random(std::span<std::uint8_t> out) { return util::system_random(out); }

Result<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  if (n == 0) return out;
  QTRY(fill_random(out));
  return out;
}

Result<std::string> random_token() {
  std::array<std::uint8_t, 32> bytes{};
  QTRY(fill_random(bytes));
  std::string token = util::encode_hex(bytes);
  // The raw bytes are the token in another form.
  secure_wipe(bytes.data(), bytes.size());
  return token;
}

}  // namespace quorl::crypto
