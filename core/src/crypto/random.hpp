#pragma once
// Random bytes from the operating system's entropy source. A failing source is an
// error ("системный генератор случайных чисел недоступен"), never a reason to fall
// back to weaker bytes.
#include <cstddef>
#include <span>
#include <string>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::crypto {

// n bytes; n = 0 gives an empty result without a system call.
Result<Bytes> random_bytes(std::size_t n);

// Fills `out` completely or fails; on failure `out` is zeroed.
Status fill_random(std::span<std::uint8_t> out);

// 32 random bytes as 64 lowercase hexadecimal digits (session and core tokens).
Result<std::string> random_token();

}  // namespace quorl::crypto
