#pragma once
// The four host-list formats: their names in JSON, the file name an export offers, and
// the guess of a text's format from its first characters.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "util/error.hpp"

namespace quorl::exchange {

// In this order: the "unknown variant" reason of the JSON reader lists them so.
enum class Format : std::uint8_t { Quorl, Filezilla, Sshconfig, Putty };

inline constexpr std::array<std::string_view, 4> format_texts{"quorl", "filezilla", "sshconfig", "putty"};

constexpr std::string_view text(Format f) { return format_texts[static_cast<std::size_t>(f)]; }
// Found by the shared record reader: a string naming a format, or {"name": null}.
constexpr std::span<const std::string_view> enum_texts(std::type_identity<Format>) { return format_texts; }

// The format's JSON form: its name as a string.
json::Value to_json(Format f);
// The reader's bare reason on failure ("unknown variant `csv`, expected one of ...").
Result<Format> read_format(const json::Value& value);

// The file name an export of the format offers: "quorl-hosts.json", "sitemanager.xml",
// "config", "putty-sessions.reg".
std::string_view file_name(Format f);

// The format a text looks like, or none. Byte-order marks and white space before the
// first character are passed over; an OpenSSH configuration is recognised by a line that
// starts with "Host" and a blank anywhere in the text. Never fails.
std::optional<Format> sniff(std::string_view text);

}  // namespace quorl::exchange
