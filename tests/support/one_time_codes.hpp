// The codes of an account's second factor, as a test signs the account in again and again.
// The server takes each 30-second step at most once and refuses it and every earlier one
// after that, and a step only while it is within one of its own; so each code handed out
// is of a step not used before, the current one first, and when the next unused step is
// still out of reach the call waits until it comes within one step. A step behind now is
// never used: sent a moment before the step turns, it would arrive two behind.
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
    std::int64_t step = std::max(now_step(), last_ + 1);
    while (step > now_step() + 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last_ = step;
    return totp::code_at(key_, step * std::int64_t{totp::kPeriod}).value_or("");
  }

 private:
  static std::int64_t now_step() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return now.count() / std::int64_t{totp::kPeriod};
  }

  std::string key_;
  std::int64_t last_ = -1;
};

}  // namespace quorl::test
