#pragma once
// Time-based one-time codes: HMAC-SHA1, 6 digits, 30-second steps from the Unix epoch,
// one step of tolerance each side.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::crypto::totp {

inline constexpr int kDigits = 6;
inline constexpr std::int64_t kPeriod = 30;

// 20 random bytes as 32 upper-case base32 characters without padding.
// Error: "не набрать случайных чисел: {random source's fault}".
Result<std::string> secret();

// "otpauth://totp/{issuer:account}?secret={secret}&issuer={issuer}&algorithm=SHA1&digits=6&period=30"
// with label and issuer percent-encoded.
std::string uri(std::string_view secret, std::string_view account, std::string_view issuer);

// The 6-digit code of one time step for raw key bytes.
std::string code_for_step(ByteView key, std::uint64_t step);

// The code at a given Unix time for a base32 secret (read leniently).
// Error: "в ключе посторонний знак".
Result<std::string> code_at(std::string_view secret, std::int64_t unix_seconds);

// Whether `code` (digits kept, anything else dropped) is valid at `now` within one step
// either side. Never fails: every fault gives false.
bool check(std::string_view secret, std::string_view code,
           std::chrono::system_clock::time_point now);
bool check(std::string_view secret, std::string_view code);  // at the current time

// The earliest time step within one step of `now` that is later than `after` and whose
// code is `code` (digits kept, anything else dropped); none when there is no such step.
// A code is good once: the caller remembers the step it accepted and passes it as
// `after` the next time, so the same code (or an older one) is refused.
std::optional<std::uint64_t> accepted_step(std::string_view secret, std::string_view code,
                                           std::chrono::system_clock::time_point now, std::uint64_t after = 0);
// The time step of `now`.
std::uint64_t step_at(std::chrono::system_clock::time_point now);

}  // namespace quorl::crypto::totp
