#pragma once
// Unicode-aware text helpers (ICU): White_Space trimming and full lower-casing.
#include <string>
#include <string_view>
#include <vector>

namespace quorl::util {

// Unicode White_Space property (blank, tab, line ends, NBSP, ideographic space, ...).
bool is_white_space(char32_t code_point);

// Removes White_Space code points from both ends (from the start only / the end only).
// Ill-formed UTF-8 is never white space and is kept as it is.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full lower-casing without a locale's tailoring ("Straße" stays, "İ" becomes "i̇").
// Ill-formed UTF-8 is replaced by U+FFFD first.
std::string to_lower(std::string_view text);

// The lines of a tool's output, split at line feeds, one carriage return before each dropped;
// a final line feed ends the last line instead of starting an empty one.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace quorl::util
