#pragma once
// Shared pieces of the exchange tests: fixture files, stored hosts to export, readable
// failure output for the readers' entries.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "exchange/entries.hpp"

namespace quorl::model {
void PrintTo(const HostInput& h, std::ostream* os);
}  // namespace quorl::model

namespace quorl::exchange {

// gtest prints entries with these (found by argument-dependent lookup); secrets show as
// "<secret>" or "<none>" only when they differ in presence.
void PrintTo(const Parsed& p, std::ostream* os);
void PrintTo(const Skipped& s, std::ostream* os);

namespace testing {

// The bytes of tests/exchange/fixtures/<name>.
std::string fixture(std::string_view name);

// A stored host as the store would hand it to an export.
Export stored(model::Host host, std::optional<model::HostSecrets> secrets = std::nullopt);

inline std::optional<Secret> secret(std::string_view s) { return Secret(s); }

}  // namespace testing
}  // namespace quorl::exchange
