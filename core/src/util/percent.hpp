#pragma once
// Percent-encoding that keeps only the unreserved characters A-Z a-z 0-9 - . _ ~; every
// other byte becomes "%XX" with upper-case hex digits.
#include <string>
#include <string_view>

namespace quorl::util {

std::string percent_encode(std::string_view text);

}  // namespace quorl::util
