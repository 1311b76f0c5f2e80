#pragma once
// UTF-8 checking and lossy decoding.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::util {

// One step of decoding at `pos`: a valid code point with its length, or, for a broken
// sequence, the length of its maximal subpart (at least 1) with `valid` false.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Step next_code_point(std::string_view text, std::size_t pos);

bool is_utf8(std::string_view text);

// Error (used as a cause): "неверная последовательность UTF-8 с байта {offset}".
Status check_utf8(std::string_view text);

// Every maximal subpart of an ill-formed sequence becomes one U+FFFD, as the Unicode
// standard and the web's decoders recommend.
std::string decode_utf8_lossy(std::string_view bytes);
inline std::string decode_utf8_lossy(ByteView bytes) { return decode_utf8_lossy(as_text(bytes)); }

// Appends the UTF-8 form of a code point (surrogates and values past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorl::util
