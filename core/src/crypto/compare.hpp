#pragma once
#include "util/bytes.hpp"

namespace quorl::crypto {

// For secrets (password hashes, one-time codes): lengths first, then every byte pair with
// the differences accumulated over the whole length; no exit at the first differing byte.
bool equal_constant_time(ByteView a, ByteView b);
inline bool equal_constant_time(std::string_view a, std::string_view b) {
  return equal_constant_time(as_bytes(a), as_bytes(b));
}

}  // namespace quorl::crypto
