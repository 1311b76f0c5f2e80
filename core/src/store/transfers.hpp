#pragma once
// Remembered transfers of a profile (from where to where, which names), counted, to
// repeat them in one step.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Database;
namespace sql {
class Db;
}

inline constexpr std::int64_t kTransfersKept = 40;  // per user and profile

class Transfers {
 public:
  explicit Transfers(Database& db) : db_(db) {}

  // The same move again counts into its row; the profile keeps its kTransfersKept
  // last used.
  Result<model::Transfer> note(const Scope& scope, const model::TransferMove& move);
  // Last used first.
  Result<std::vector<model::Transfer>> list(const Scope& scope, std::int64_t limit);
  Status forget(const Scope& scope, std::string_view transfer_id);

  // With the database's mutex held, inside a host's or a profile's deletion.
  // Transfers from or to the host, in every profile:
  static Status remove_for_host(sql::Db& db, std::string_view host_id);
  static Status remove_for_profile(sql::Db& db, const Scope& scope);

 private:
  Database& db_;
};

}  // namespace quorl::store
