#pragma once
// The one timestamp form every time column holds: UTC, RFC 3339, "Z", with the
// sub-second part only when it is not zero (nanoseconds, trailing zeros dropped).
#include <chrono>
#include <string>

namespace quorl::store {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The given instant in the stored form; the empty text for a year outside 0..9999.
std::string format_time(TimePoint t);

// The current UTC time in the stored form.
std::string now();

}  // namespace quorl::store
