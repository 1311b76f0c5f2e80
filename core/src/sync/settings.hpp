#pragma once
// A user's sync settings: this installation's device id, the server account (sealed),
// the sync passphrase (sealed), automatic sync and the time of the last one; and the
// dated marks of deleted hosts, which the store writes inside a host's deletion (and
// drops with a profile) and a sync carries through the vault. Built over the store's database where
// it is needed; it holds nothing of its own.
#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "records/model.hpp"
#include "store/clock.hpp"
#include "store/scope.hpp"
#include "store/state.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::sync {

class Settings {
 public:
  explicit Settings(store::Database& db) : state_(db), db_(db) {}

  // Made on first use and kept; racing first uses agree on one.
  Result<std::string> device_id(std::string_view user_id);

  Result<std::optional<model::ServerAccount>> account(std::string_view user_id);
  Status save_account(std::string_view user_id, const model::ServerAccount& account);
  // Forgets the account and what was published with it.
  Status forget_account(std::string_view user_id);
  Result<std::optional<Secret>> passphrase(std::string_view user_id);
  Status save_passphrase(std::string_view user_id, std::string_view passphrase);
  // True only when the stored value is the text "1".
  Result<bool> auto_sync(std::string_view user_id);
  Status set_last_at(std::string_view user_id);

  // The marks of deleted hosts kept for a profile: this device's own deletions and those
  // its pulls brought. Each names a host and when it was deleted.
  Result<std::vector<model::DeletionMark>> deletion_marks(const store::Scope& scope);
  // Keeps each mark, or for a host already marked the later of the two times. A mark
  // whose time does not read as one is not kept.
  Status keep_marks(const store::Scope& scope, const std::vector<model::DeletionMark>& marks);
  // Forgets the marks of these hosts (an edit after the deletion brought them back).
  Status drop_marks(const store::Scope& scope, const std::vector<std::string>& host_ids);
  // Forgets the marks made before `before`.
  Status drop_marks_before(const store::Scope& scope, store::TimePoint before);

 private:
  store::State state_;
  store::Database& db_;
};

}  // namespace quorl::sync
