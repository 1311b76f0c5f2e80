#include "crypto/compare.hpp"

#include <sodium.h>

#include "crypto/sodium_init.hpp"

namespace quorl::crypto {

bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  detail::ensure_sodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;  // constant time for equal lengths
}

}  // namespace quorl::crypto
