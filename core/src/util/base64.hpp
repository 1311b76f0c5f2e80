#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/").
#include <cstddef>
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::util {

// With "=" padding.
std::string encode_base64(ByteView bytes);
// The length of the padded encoding of `n` bytes.
constexpr std::size_t base64_size(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes the padded encoding to `out`, which has room for base64_size(bytes.size()): for a
// caller that encodes straight into the text it is building.
void encode_base64_to(ByteView bytes, char* out);
inline std::string encode_base64(std::string_view text) { return encode_base64(as_bytes(text)); }
// Without padding (key fingerprints).
std::string encode_base64_unpadded(ByteView bytes);

// Strict: padding required where the length asks for it, no white space, no characters
// outside the alphabet, no non-canonical padding or trailing bits.
// Error: "данные не в base64" with the fault as its cause.
Result<Bytes> decode_base64(std::string_view text);

}  // namespace quorl::util
