/*
 * Checks, decodes and writes UTF-8. next_code_point holds the rules for a well-formed sequence;
 * check_utf8 and decode_utf8_lossy walk a text by adding up the lengths it returns, the first
 * stopping at a broken sequence, the second replacing it and going on. append_utf8 goes the
 * opposite way, from code point to bytes. No state is kept between calls.
 */
#include "util/utf8.hpp"

#include <fmt/format.h>

namespace quorl::util {

// The caller keeps pos below text.size(), as the first byte is read unchecked.
Utf8Step next_code_point(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t needed;
  char32_t cp;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;  // no overlong forms
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;  // no overlong forms
    if (b0 == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }

  // A narrowed range holds for the second byte only, then 80..BF applies again. For E2 82 AC, cp
  // goes 02, 82, 20AC. E2 82 at the end of the text gives length 2; ED A0 fails at A0 with length
  // 1.
  std::size_t i = pos + 1;
  for (std::size_t seen = 0; seen < needed; ++seen, ++i) {
    if (i >= text.size()) return {0xFFFD, i - pos, false};
    unsigned char b = byte(i);
    if (b < lower || b > upper) return {0xFFFD, i - pos, false};
    lower = 0x80;
    upper = 0xBF;
    cp = cp << 6 | (b & 0x3F);
  }
  return {cp, needed + 1, true};
}

bool is_utf8(std::string_view text) { return check_utf8(text).has_value(); }

Status check_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Utf8Step step = next_code_point(text, pos);
    // pos is the offset of the sequence's first byte, not of the byte that broke it.
    if (!step.valid) return fail(fmt::format("неверная последовательность UTF-8 с байта {}", pos));
    pos += step.length;
  }
  return {};
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy valid stretches unchanged.
    std::size_t start = pos;
    Utf8Step step{};
    while (pos < bytes.size()) {
      step = next_code_point(bytes, pos);
      if (!step.valid) break;
      pos += step.length;
    }
    out.append(bytes.substr(start, pos - start));
    if (pos < bytes.size()) {
      // step still holds the failed step, whose length is at least 1, so the loop moves on. E2 82
      // followed by "A" gives one U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      pos += step.length;
    }
  }
  return out;
}

}  // namespace quorl::util
