#pragma once
// The key kept for a host, for telling a person which key the server showed before.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorl::store {

class Database;

// The fingerprint trusted for `host_id` (none before the first connection).
Result<std::optional<std::string>> kept_host_key(Database& db, std::string_view host_id);

}  // namespace quorl::store
