#pragma once
// A secret (password, pass phrase, key bytes, unsealed text) whose memory is wiped
// when it goes. It has no stream operator and no implicit conversion, so it cannot
// slip into a log line or an error text by accident.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorl {

void secure_wipe(void* data, std::size_t size);  // sodium_memzero
// Wipes the string's whole buffer (up to its capacity) and empties it; for buffers that
// held a secret before it was moved into a Secret or went out of use.
void secure_wipe(std::string& text) noexcept;

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) { secure_wipe(value); }
  explicit Secret(std::string_view value) : value_(value) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  Secret& operator=(const Secret& other) {
    if (this != &other) { wipe(); value_ = other.value_; }
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) { wipe(); value_ = std::move(other.value_); other.wipe(); }
    return *this;
  }
  ~Secret() { wipe(); }

  std::string_view view() const { return value_; }
  const char* c_str() const { return value_.c_str(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  friend bool operator==(const Secret& a, const Secret& b) { return a.value_ == b.value_; }

 private:
  // The whole buffer, not just the current length: a moved-from string keeps its short
  // inline buffer, and a shortened one keeps the old tail.
  void wipe() noexcept {
    value_.resize(value_.capacity());  // within capacity: no allocation
    secure_wipe(value_.data(), value_.size());
    value_.clear();
  }
  std::string value_;
};

}  // namespace quorl
