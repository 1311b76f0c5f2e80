#pragma once
// A 32-byte symmetric key that is overwritten with zeros when it goes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorl::crypto {

class KeyBytes {
 public:
  static constexpr std::size_t kSize = 32;

  KeyBytes() { bytes_.fill(0); }
  explicit KeyBytes(std::span<const std::uint8_t, kSize> bytes);
  KeyBytes(const KeyBytes&) = default;
  KeyBytes& operator=(const KeyBytes&) = default;
  ~KeyBytes();

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::span<const std::uint8_t, kSize> view() const { return bytes_; }
  static constexpr std::size_t size() { return kSize; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace quorl::crypto
