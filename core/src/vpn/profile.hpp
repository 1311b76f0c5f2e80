#pragma once
// A VPN description (model::Setup) checked and written as a configuration profile: a
// property-list document with one VPN payload, composed as text in a fixed key order.
#include <string>
#include <string_view>

#include "records/network.hpp"
#include "util/error.hpp"

namespace quorl::vpn {

using model::Setup;

// The reverse-domain prefix of the payload identifiers; a UUID follows it directly.
inline constexpr std::string_view kProfilePrefix = "app.quorl.vpn.";

struct Composed {
  std::string file_name;  // file_stem of the trimmed name + ".mobileconfig"
  std::string content;
};

// The first failure of name, server, kind and shared secret, in that order.
Status check(const Setup& setup);
// check, then the file name and the document.
Result<Composed> compose(const Setup& setup);
// The document, without check. A control character (other than tab, line feed and
// carriage return) in a written value is refused: XML cannot carry it. A failure of the
// system random source is the other error.
Result<std::string> profile(const Setup& setup);
// Every character that is neither a letter nor a digit (any script) becomes a hyphen.
std::string file_stem(std::string_view text);
// & < > as entities; nothing else needs it in element content.
std::string xml_escape(std::string_view text);

}  // namespace quorl::vpn
