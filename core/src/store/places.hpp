#pragma once
// Visited folders per user and host, counted, for quick jumps.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Database;
namespace sql {
class Db;
}

inline constexpr std::int64_t kPlacesKept = 200;  // per user and host

class Places {
 public:
  explicit Places(Database& db) : db_(db) {}

  // Counts a visit (a blank path is ignored); the host keeps its kPlacesKept most
  // visited, the older of equal ones going first.
  Status visit(std::string_view user_id, std::string_view host_id, std::string_view path);
  // Most visited first, then most recent.
  Result<std::vector<model::Place>> list(std::string_view user_id, std::string_view host_id, std::int64_t limit);
  Status forget(std::string_view user_id, std::string_view host_id, std::string_view path);

  // With the database's mutex held, inside a host's deletion: the host's places of
  // every user.
  static Status remove_for_host(sql::Db& db, std::string_view host_id);

 private:
  Database& db_;
};

}  // namespace quorl::store
