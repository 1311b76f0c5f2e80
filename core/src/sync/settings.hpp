#pragma once
// A user's sync settings: this installation's device id, the server account (sealed),
// the sync passphrase (sealed), automatic sync and the time of the last one; and the
// notes of the hosts this device deleted, which the store writes inside a host's or a
// profile's deletion and a push reads and forgets. Built over the store's database where
// it is needed; it holds nothing of its own.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/model.hpp"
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

  // The hosts this device deleted in a profile since its last push, and the number of the
  // latest note (0 when none): a push that succeeds forgets the notes up to the number it
  // read together with the hosts it sent, never one noted while it ran.
  struct Deleted {
    std::set<std::string> ids;
    std::int64_t upto = 0;
  };
  Result<Deleted> deleted_since_push(const store::Scope& scope);
  Status forget_deleted(const store::Scope& scope, std::int64_t upto);

 private:
  store::State state_;
  store::Database& db_;
};

}  // namespace quorl::sync
