#pragma once
// Port-forward rules of a profile.
#include <optional>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::forwards {

class Rules {
 public:
  explicit Rules(store::Database& db) : db_(db) {}

  // A new rule without an id (or with an id not yet used), else that rule of the scope.
  // Label, bind address and target are trimmed.
  // Errors: "У правила должно быть название", "Порт 0 не бывает", "Не указан целевой
  // адрес", "Правило не сохранилось" (the id belongs to another scope).
  Result<model::ForwardRule> save(const store::Scope& scope, std::optional<std::string_view> rule_id,
                                  const model::ForwardInput& input);
  // By label, without case.
  Result<std::vector<model::ForwardRule>> list(const store::Scope& scope);
  Status remove(const store::Scope& scope, std::string_view rule_id);

 private:
  store::Database& db_;
};

}  // namespace quorl::forwards
