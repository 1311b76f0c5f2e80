#pragma once
// A user's profiles: separate catalogues of hosts (the local one, and ones backed by a
// provider or a server account, with a sealed token).
#include <optional>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {

class Database;

class Profiles {
 public:
  explicit Profiles(Database& db) : db_(db) {}

  // The title is trimmed and required ("У профиля должно быть название").
  Result<model::Profile> create(std::string_view user_id, model::ProfileKind kind, std::string_view title,
                                std::optional<std::string_view> secret);
  // The default profile first, then by creation; each with its number of hosts.
  Result<std::vector<model::Profile>> list(std::string_view user_id);
  Result<model::Profile> get(std::string_view user_id, std::string_view profile_id);
  Result<model::Profile> rename(std::string_view user_id, std::string_view profile_id, std::string_view title);
  // All or nothing: the profile with its hosts (and what they take along), groups,
  // forward rules and remembered transfers. The default profile stays.
  Status remove(std::string_view user_id, std::string_view profile_id);
  Status ensure_default(std::string_view user_id);
  Status mark_synced(std::string_view user_id, std::string_view profile_id);
  // Error: "У этого профиля нет токена".
  Result<Secret> token(std::string_view user_id, std::string_view profile_id);

 private:
  Database& db_;
};

}  // namespace quorl::store
