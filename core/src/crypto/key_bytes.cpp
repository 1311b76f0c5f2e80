#include "crypto/key_bytes.hpp"

#include <algorithm>

#include <sodium.h>

#include "crypto/sodium_init.hpp"
#include "util/secret.hpp"

namespace quorl::crypto {

namespace detail {
void ensure_sodium() {
  // sodium_init is itself safe to call repeatedly and from several threads; the static
  // only saves the call. It fails only without a usable random source, which we never use.
  static const int rc = sodium_init();
  (void)rc;
}
}  // namespace detail

KeyBytes::KeyBytes(std::span<const std::uint8_t, kSize> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

KeyBytes::~KeyBytes() { secure_wipe(bytes_.data(), bytes_.size()); }

}  // namespace quorl::crypto
