#pragma once
// Start folders: a user's own folder per host, the default for every remote host, and
// the folder each host was last left in (per-user keys "homes" and "last_paths").
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::memory {

inline constexpr std::string_view kDefaultServerHome = "/var";

class Homes {
 public:
  explicit Homes(store::Database& db) : db_(db) {}

  // (own start folder, default start folder of every remote host); for "local" the
  // second is always none.
  Result<std::pair<std::optional<std::string>, std::optional<std::string>>> get(std::string_view user_id,
                                                                              std::string_view host_id);
  // A blank or absent folder removes the entry; host "*" is every remote host.
  Status set(std::string_view user_id, std::string_view host_id, std::optional<std::string_view> folder);
  Status record_last(std::string_view user_id, std::string_view host_id, std::string_view folder);
  // Own folder, else the last one left, else (remote hosts) the default.
  Result<std::optional<std::string>> start(std::string_view user_id, std::string_view host_id);
  // (servers, local)
  Result<std::pair<std::string, std::optional<std::string>>> defaults(std::string_view user_id);

 private:
  store::Database& db_;
};

}  // namespace quorl::memory
