#pragma once
// Every request to a sync server is a base address followed by a route path
// ("{base}/store/vault"). These rules sit in front of those requests: the base address
// from whatever the user typed or pasted, the invitation word a pasted address may carry,
// and the message the user sees for an unexpected HTTP status. No network, no store.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorl::vault {

// "{scheme}://{host}" or "{scheme}://{host}:{port}", scheme http or https, host lower-cased
// and in its ASCII form, a default port dropped; path, query, fragment and user
// information left out. Blanks around it and trailing "/" are ignored; no scheme means
// https. Errors: "Пустой адрес", "непонятный адрес" (the parser's reason as its cause),
// "Поддерживаются только http и https".
Result<std::string> normalize(std::string_view typed);

struct Invitation {
  std::string base;
  std::string word;  // empty when the address carried none
};

// The base address of the pasted text, and the first query value named "secret", "token"
// or "join" of the text read by itself as an absolute URL (no https added), trimmed.
// Errors: those of normalize.
Result<Invitation> invite(std::string_view pasted);

// The user's message for a status the sync server should not have answered.
std::string explain(std::uint16_t status);

// "{status} {reason phrase}", "<unknown status code>" for a status without one.
std::string status_line(std::uint16_t status);

// Whether the base address keeps what it sends private: https, or http to this machine
// (a loopback address or "localhost"). Sign-in passwords and tokens go to no other.
bool is_private_link(std::string_view base);

}  // namespace quorl::vault
