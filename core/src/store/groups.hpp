#pragma once
// Host groups of a profile: a name with its icon and colour.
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

class Groups {
 public:
  explicit Groups(Database& db) : db_(db) {}

  // Trims the fields; saving under an existing name updates that group.
  // Errors: "У группы должно быть название", "Не выбран значок", "Цвет задаётся как #rrggbb".
  Result<model::HostGroup> save(const Scope& scope, const model::HostGroup& group);
  // By name, without case.
  Result<std::vector<model::HostGroup>> list(const Scope& scope);
  // A name that is not there is no error.
  Status remove(const Scope& scope, std::string_view name);

  // With the database's mutex held, inside a profile's deletion.
  static Status remove_for_profile(sql::Db& db, const Scope& scope);

 private:
  Database& db_;
};

}  // namespace quorl::store
