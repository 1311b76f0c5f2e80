#pragma once
// Base32 (RFC 4648 alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::util {

// Bits taken most significant first, 5 per letter; "=" padding to a multiple of 8
// letters when `pad` is set.
std::string encode_base32(ByteView bytes, bool pad = true);

// Lenient reading for keys that people copy and type: Unicode white space and "="
// are skipped wherever they stand, lower-case letters count as upper case, leftover
// bits (fewer than 8) at the end are dropped; an empty text gives no bytes.
// Error: "в ключе посторонний знак".
Result<Bytes> decode_base32_lenient(std::string_view text);

}  // namespace quorl::util
