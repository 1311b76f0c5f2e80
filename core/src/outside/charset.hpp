#pragma once
// Reply bodies as text: decoded with the charset that the reply's Content-Type names.
#include <optional>
#include <string>
#include <string_view>

namespace quorl::outside {

// The charset parameter of a Content-Type value ("text/html; charset=\"koi8-r\"" gives
// "koi8-r"); none when it names none.
std::optional<std::string> charset_of(std::string_view content_type);

// The body as UTF-8 text: decoded with the named charset, UTF-8 when none is named or the
// name is unknown; every byte sequence the charset cannot decode becomes U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace quorl::outside
