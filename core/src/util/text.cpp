/*
 * Trims, lower-cases and splits UTF-8 text by Unicode rules, using ICU. The trimming functions and
 * lines return views into the caller's text, which must outlive them; to_lower returns a new
 * string.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/utf8.hpp"

namespace quorl::util {

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0; }

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Step step = next_code_point(text, pos);
    // An invalid byte counts as text, so trimming stops there and keeps it.
    if (!step.valid || !is_white_space(step.code_point)) break;
    pos += step.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-white code point ended.
  std::size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    Utf8Step step = next_code_point(text, pos);
    pos += step.length;
    if (!step.valid || !is_white_space(step.code_point)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same under any user locale: "I" becomes "i" even under a
  // Turkish one.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" before a "\n" goes: "a\r\nb\r" gives "a" and "b\r". A final "\n" adds no empty
    // line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace quorl::util
