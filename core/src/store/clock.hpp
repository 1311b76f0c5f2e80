#pragma once
// The one timestamp form every time column holds: UTC, RFC 3339, "Z", with the
// sub-second part only when it is not zero (nanoseconds, trailing zeros dropped).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::store {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The given instant in the stored form; the empty text for a year outside 0..9999.
std::string format_time(TimePoint t);

// The current UTC time in the stored form.
std::string now();

// The instant of an RFC 3339 text ("Z" or an offset, any number of fraction digits, kept
// to nanoseconds); none when it is not one. Stored times are compared as instants, never
// as texts: "...:07Z" sorts after "...:07.25Z" as text.
std::optional<TimePoint> parse_time(std::string_view text);

}  // namespace quorl::store
