#pragma once
// The operating system's entropy source, reached directly so that a failure can be
// reported instead of silently producing weak bytes.
#include <cstdint>
#include <span>

#include "util/error.hpp"

namespace quorl::util {

// Fills `out` completely or fails with "системный генератор случайных чисел недоступен"
// (cause: the system's description of the fault); on failure `out` is zeroed.
Status system_random(std::span<std::uint8_t> out);

}  // namespace quorl::util
