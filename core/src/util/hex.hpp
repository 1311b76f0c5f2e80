#pragma once
// Lower-case hexadecimal, two digits per byte, high half first.
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::util {

std::string encode_hex(ByteView bytes);
// Either case; an odd length or a non-hex character is an error.
Result<Bytes> decode_hex(std::string_view text);

}  // namespace quorl::util
