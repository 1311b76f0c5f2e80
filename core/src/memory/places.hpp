#pragma once
// Visited folders per user and host, counted, for quick jumps.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::memory {

inline constexpr std::int64_t kPlacesKept = 200;  // per user and host

class Places {
 public:
  explicit Places(store::Database& db) : db_(db) {}

  // Counts a visit (a blank path is ignored); the host keeps its kPlacesKept most
  // visited, the older of equal ones going first.
  Status visit(std::string_view user_id, std::string_view host_id, std::string_view path);
  // Most visited first, then most recent.
  Result<std::vector<model::Place>> list(std::string_view user_id, std::string_view host_id, std::int64_t limit);
  Status forget(std::string_view user_id, std::string_view host_id, std::string_view path);

 private:
  store::Database& db_;
};

}  // namespace quorl::memory
