#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/").
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::util {

// With "=" padding.
std::string encode_base64(ByteView bytes);
inline std::string encode_base64(std::string_view text) { return encode_base64(as_bytes(text)); }
// Without padding (key fingerprints).
std::string encode_base64_unpadded(ByteView bytes);

// Strict: padding required where the length asks for it, no white space, no characters
// outside the alphabet, no non-canonical padding or trailing bits.
// Error: "данные не в base64" with the fault as its cause.
Result<Bytes> decode_base64(std::string_view text);

}  // namespace quorl::util
