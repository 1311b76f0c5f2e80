/*
 * Converts between bytes and Base32 letters by passing bits through a small accumulator: the
 * encoder adds 8 and removes 5 at a time, the decoder the reverse. Both mask off what they have
 * emitted, so at most 12 bits are ever held.
 */
#include "util/base32.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::util {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string encode_base32(ByteView bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 4) / 5 * 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = acc << 8 | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[acc >> bits & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  // The last bits are shifted to the top of a final letter, zeros below: for 0xFF, "7" takes five
  // bits and the remaining 111 becomes 11100, 28, "4".
  if (bits > 0) out.push_back(kAlphabet[acc << (5 - bits) & 31]);
  if (pad) {
    while (out.size() % 8 != 0) out.push_back('=');
  }
  return out;
}

Result<Bytes> decode_base32_lenient(std::string_view text) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = next_code_point(text, pos);
    pos += step.length;
    char32_t c = step.code_point;
    if (step.valid && (c == U'=' || is_white_space(c))) continue;
    int value;
    if (step.valid && c >= U'A' && c <= U'Z') {
      value = static_cast<int>(c - U'A');
    } else if (step.valid && c >= U'a' && c <= U'z') {
      value = static_cast<int>(c - U'a');
    } else if (step.valid && c >= U'2' && c <= U'7') {
      value = static_cast<int>(c - U'2') + 26;
    } else {
      // Invalid UTF-8 ends here as well, since every branch above requires step.valid.
      return fail("в ключе посторонний знак");
    }
    acc = acc << 5 | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace quorl::util
