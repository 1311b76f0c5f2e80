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
namespace sql {
class Db;
}

class ForwardRules {
 public:
  explicit ForwardRules(Database& db) : db_(db) {}

  // A new rule without an id (or with an id not yet used), else that rule of the scope.
  // Label, bind address and target are trimmed.
  // Errors: "У правила должно быть название", "Порт 0 не бывает", "Не указан целевой
  // адрес", "Правило не сохранилось" (the id belongs to another scope).
  Result<model::ForwardRule> save(const Scope& scope, std::optional<std::string_view> rule_id,
                                  const model::ForwardInput& input);
  // By label, without case.
  Result<std::vector<model::ForwardRule>> list(const Scope& scope);
  Status remove(const Scope& scope, std::string_view rule_id);

  // With the database's mutex held, inside a profile's deletion.
  static Status remove_for_profile(sql::Db& db, const Scope& scope);

 private:
  Database& db_;
};

}  // namespace quorl::store
