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
}  // namespace quorl::store

namespace quorl::memory {

inline constexpr std::int64_t kTransfersKept = 40;  // per user and profile

class Transfers {
 public:
  explicit Transfers(store::Database& db) : db_(db) {}

  // The same move again counts into its row; the profile keeps its kTransfersKept
  // last used.
  Result<model::Transfer> note(const store::Scope& scope, const model::TransferMove& move);
  // Last used first.
  Result<std::vector<model::Transfer>> list(const store::Scope& scope, std::int64_t limit);
  Status forget(const store::Scope& scope, std::string_view transfer_id);

 private:
  store::Database& db_;
};

}  // namespace quorl::memory
