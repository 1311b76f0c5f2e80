/*
 * Makes random UUID texts by stamping the fixed bits onto 16 random bytes and cutting their hex
 * form into groups, and checks the shape of such texts.
 */
#include "util/ids.hpp"

#include <array>
#include <cstdint>

#include "util/hex.hpp"
#include "util/system_random.hpp"

namespace quorl::util {

Result<std::string> new_id() {
  std::array<std::uint8_t, 16> b{};
  // Returns on failure, before the zeroed array could become an id.
  QTRY(system_random(b));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top bits become 10, so the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = encode_hex(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

bool is_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quorl::util
