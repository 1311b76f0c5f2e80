#pragma once
// Hosts of a profile: rows, the secret merge, origin bookkeeping (hosts imported from a
// provider or a peer) and the newer-wins sync upsert.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Database;
namespace sql {
class Db;
}

// Where the database stands: it moves with every row written, by this process's
// connection (a write that was rolled back moves it too) or by another connection to the
// same file. Two equal stamps mean no row of any table changed between them.
struct ChangeStamp {
  std::int64_t own = 0;     // rows this connection has written since it opened
  std::int64_t others = 0;  // SQLite's count of other connections' commits
  friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
};

class Hosts {
 public:
  explicit Hosts(Database& db) : db_(db) {}

  // By name, without case.
  Result<std::vector<model::Host>> list(const Scope& scope);
  // The same hosts in the same order, one at a time: `visit` sees one record refilled for
  // every row (valid during the call only), so a long listing allocates nothing per
  // host. The store stays locked meanwhile: `visit` must not call the store.
  Status each(const Scope& scope, const std::function<void(const model::Host&)>& visit);
  // Read before a listing, a stamp tells later whether what was listed can still be
  // current (ChangeStamp above).
  Result<ChangeStamp> change_stamp();
  // How many hosts the scope has.
  Result<std::size_t> count(const Scope& scope);
  Result<model::Host> get(const Scope& scope, std::string_view host_id);
  // Stores only the secret of the input's kind of sign-in.
  Result<model::Host> create(const Scope& scope, const model::HostInput& input, model::OriginKind origin,
                             std::optional<std::string_view> origin_id);
  // Many at once, in one transaction: all of them or, on any failure (a crash included),
  // none. Each gets its own id; the count made.
  Result<std::size_t> create_all(const Scope& scope, const std::vector<const model::HostInput*>& inputs,
                                 model::OriginKind origin);
  // A secret the input leaves out is kept unless the input forgets it; the origin stays.
  Result<model::Host> update(const Scope& scope, std::string_view host_id, const model::HostInput& input);
  // Takes the host's trusted key, places and remembered transfers with it, in one
  // transaction; its history and forward rules stay.
  Status remove(const Scope& scope, std::string_view host_id);
  Status touch(const Scope& scope, std::string_view host_id);
  // Empty when the host has no stored secret (or does not exist).
  Result<model::HostSecrets> secrets(const Scope& scope, std::string_view host_id);

  // (host id, origin id) of every host of the scope with that origin kind and an origin id.
  Result<std::vector<std::pair<std::string, std::string>>> origin_index(const Scope& scope,
                                                                        model::OriginKind origin);
  // Keeps the first time the origin stopped listing the host.
  Status mark_origin_gone(const Scope& scope, std::string_view host_id);
  Status refresh_origin(const Scope& scope, std::string_view host_id, std::string_view name,
                        std::string_view hostname, std::uint16_t port, std::optional<std::string_view> group);
  // An imported host that signs in by agent and has no secret takes the password the
  // origin gave; true when it did.
  Result<bool> adopt_origin_password(const Scope& scope, std::string_view host_id, std::string_view password);
  // Newer wins: inserts an unknown id with origin "synced", overwrites a row of this
  // scope only when `updated_at` sorts after the stored one. True when a row was written.
  Result<bool> apply_synced(const Scope& scope, std::string_view host_id, const model::HostInput& input,
                            std::string_view created_at, std::string_view updated_at);

  // A deletion made elsewhere (a sync's mark): removes the host of the scope, with what
  // `remove` takes along, unless it mirrors something outside the profile or was edited
  // after `deleted_at`. Notes nothing: the caller keeps the mark. True when it went.
  Result<bool> drop_deleted(const Scope& scope, std::string_view host_id, std::string_view deleted_at);

  // With the database's mutex held, inside a profile's deletion: every host of the
  // scope, with what `remove` takes along.
  static Status remove_for_profile(sql::Db& db, const Scope& scope);

 private:
  Result<std::optional<Bytes>> stored_secret(const Scope& scope, std::string_view host_id);
  Result<std::optional<Bytes>> seal_secrets(const model::HostInput& input, const std::optional<Bytes>& stored);

  Database& db_;
};

}  // namespace quorl::store
