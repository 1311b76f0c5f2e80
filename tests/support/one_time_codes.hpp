// The codes of an account's second factor, as a test signs the account in again and again.
// The server takes each 30-second step at most once and refuses it and every earlier one
// after that, and a step only while it is within one of its own; so each code handed out
// is of a step not used before, the earliest still safe first, and when the next unused
// step is out of reach the call waits until it comes within one step. The step behind now is
// used only while the current step has long to run: sent a moment before the step turns, it
// would arrive two behind.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "crypto/totp.hpp"

namespace quorl::test {

class OneTimeCodes {
 public:
  void set_key(std::string key) {
    key_ = std::move(key);
    last_ = -1;
  }
  const std::string& key() const { return key_; }

  std::string next() {
    const std::int64_t now = now_seconds();
    const bool long_to_run = crypto::totp::kPeriod - now % crypto::totp::kPeriod >= kMargin;
    const std::int64_t step = std::max(now / crypto::totp::kPeriod - (long_to_run ? 1 : 0), last_ + 1);
    while (step > now_seconds() / crypto::totp::kPeriod + 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last_ = step;
    return crypto::totp::code_at(key_, step * crypto::totp::kPeriod).value_or("");
  }

 private:
  // Seconds a sign-in may take from here to the server's check, slow builds and a busy
  // machine included.
  static constexpr std::int64_t kMargin = 10;

  static std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  std::string key_;
  std::int64_t last_ = -1;
};

}  // namespace quorl::test
