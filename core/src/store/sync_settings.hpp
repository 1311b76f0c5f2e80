#pragma once
// A user's sync settings: this installation's device id, the server account (sealed),
// the sync passphrase (sealed), automatic sync and the time of the last one.
#include <optional>
#include <string>
#include <string_view>

#include "records/model.hpp"
#include "store/state.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {

class SyncSettings {
 public:
  explicit SyncSettings(Database& db) : state_(db), db_(db) {}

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

 private:
  State state_;
  Database& db_;
};

}  // namespace quorl::store
