#pragma once
// The application store: one SQLite connection (quorl.db) behind one mutex, plus the
// installation's master key that seals every stored secret, plus the data folder.
// Every operation is synchronous; it holds the mutex for its database work and never
// waits on anything else while holding it.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/master_key.hpp"
#include "json/json.hpp"
#include "records/model.hpp"
#include "store/clock.hpp"
#include "store/paths.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {

namespace sql {
class Db;
}

using model::AssistantConfig;
using model::ForwardInput;
using model::ForwardRule;
using model::HistoryEntry;
using model::Host;
using model::HostGroup;
using model::HostInput;
using model::HostSecrets;
using model::NetRule;
using model::NetRuleInput;
using model::OriginKind;
using model::Place;
using model::Profile;
using model::ProfileKind;
using model::Proxy;
using model::ProxyInput;
using model::ProxyLineConfig;
using model::ProxySource;
using model::ProxyStatus;
using model::ServerAccount;
using model::Snippet;
using model::SnippetInput;
using model::Transfer;
using model::TransferMove;
using model::User;

// A proxy's login and unsealed password.
struct ProxyCredentials {
  std::optional<std::string> username;
  std::optional<Secret> password;
};

// The user and profile that scope a query.
struct Scope {
  std::string user_id;
  std::string profile_id;
  static Scope make(std::string_view user_id, std::string_view profile_id) {
    return Scope{std::string(user_id), std::string(profile_id)};
  }
  friend bool operator==(const Scope&, const Scope&) = default;
};

inline constexpr std::string_view kLocalUserId = "local";
// The host id that stands for this machine (history, places, transfers, start folders).
inline constexpr std::string_view kLocalHostId = "local";
inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kDefaultProfileTitle = "Локальный компьютер";

// Fixed limits.
inline constexpr std::int64_t kHistoryKept = 2000;       // per user and host; also rows searched
inline constexpr std::int64_t kPlacesKept = 200;         // per user and host
inline constexpr std::int64_t kTransfersKept = 40;       // per user and profile
inline constexpr std::size_t kAssistantPromptsKept = 200;
inline constexpr std::string_view kDefaultServerHome = "/var";

// A network setting's configuration as stored: compact JSON, object keys sorted.
std::string net_rule_config_json(const json::Value& value);

class Store {
 public:
  // Creates the folder (mode 0700) and its missing parents, loads or creates master.key,
  // opens quorl.db and brings its schema up to date.
  // Errors: "не создаётся каталог {}" (cause: the system error), the key's errors,
  // SQLite's message.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& data_dir);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const MasterKey& master_key() const { return key_; }

  // ---- users and session tokens -------------------------------------------------
  // The password hash (Argon2id) is computed outside the store's mutex.
  Result<User> create_user(std::string_view username, std::string_view password);
  Result<User> authenticate(std::string_view username, std::string_view password);
  // The client gets the token; the database keeps only its SHA-256.
  Result<std::string> issue_token(std::string_view user_id);
  Result<User> user_by_token(std::string_view token);
  Result<User> ensure_local_user();
  Result<std::int64_t> user_count();
  // (secret, confirmed), or none when the user has no second factor.
  Result<std::optional<std::pair<Secret, bool>>> totp(std::string_view user_id);
  Status confirm_totp(std::string_view user_id);

  // ---- per-user settings ---------------------------------------------------------
  Result<std::optional<std::string>> get_state(std::string_view user_id, std::string_view key);
  Status set_state(std::string_view user_id, std::string_view key, std::string_view value);
  Status clear_state(std::string_view user_id, std::string_view key);

  // (own start folder, default start folder of every remote host); for "local" the
  // second is always none.
  Result<std::pair<std::optional<std::string>, std::optional<std::string>>> home(std::string_view user_id,
                                                                               std::string_view host_id);
  Status set_home(std::string_view user_id, std::string_view host_id, std::optional<std::string_view> folder);
  Status record_last_path(std::string_view user_id, std::string_view host_id, std::string_view folder);
  Result<std::optional<std::string>> start_path(std::string_view user_id, std::string_view host_id);
  // (servers, local)
  Result<std::pair<std::string, std::optional<std::string>>> default_homes(std::string_view user_id);
  Result<std::string> device_id(std::string_view user_id);

  Result<std::optional<ServerAccount>> server_account(std::string_view user_id);
  Status save_server_account(std::string_view user_id, const ServerAccount& account);
  Status forget_server_account(std::string_view user_id);
  Result<std::optional<Secret>> sync_passphrase(std::string_view user_id);
  Status save_sync_passphrase(std::string_view user_id, std::string_view passphrase);
  Result<bool> sync_auto(std::string_view user_id);
  Status set_sync_last_at(std::string_view user_id);
  Result<AssistantConfig> assistant_config(std::string_view user_id);
  Status save_assistant_config(std::string_view user_id, const AssistantConfig& config);
  Result<std::vector<std::string>> assistant_history(std::string_view user_id);
  Status remember_assistant_prompt(std::string_view user_id, std::string_view prompt);
  Result<ProxyLineConfig> proxyline_config(std::string_view user_id);
  Status save_proxyline_config(std::string_view user_id, const ProxyLineConfig& config);

  // Trust on first use: the first fingerprint seen for a host id is kept; later ones
  // are trusted only when equal byte for byte.
  Result<bool> check_host_key(std::string_view host_id, std::string_view fingerprint);

  // ---- hosts ---------------------------------------------------------------------
  Result<std::vector<Host>> list_hosts(const Scope& scope);
  Result<Host> get_host(const Scope& scope, std::string_view host_id);
  Result<Host> create_host_from(const Scope& scope, const HostInput& input, OriginKind origin,
                                std::optional<std::string_view> origin_id);
  Result<Host> update_host(const Scope& scope, std::string_view host_id, const HostInput& input);
  Status delete_host(const Scope& scope, std::string_view host_id);
  Status touch_host(const Scope& scope, std::string_view host_id);
  Result<HostSecrets> host_secrets(const Scope& scope, std::string_view host_id);
  // (host id, origin id) of every host of the scope with that origin kind and an origin id.
  Result<std::vector<std::pair<std::string, std::string>>> origin_index(const Scope& scope, OriginKind origin);
  Status mark_origin_gone(const Scope& scope, std::string_view host_id);
  Status refresh_origin_host(const Scope& scope, std::string_view host_id, std::string_view name,
                             std::string_view hostname, std::uint16_t port, std::optional<std::string_view> group);
  Result<bool> adopt_origin_password(const Scope& scope, std::string_view host_id, std::string_view password);
  // Newer wins: inserts an unknown id with origin "synced", overwrites a row of this
  // scope only when `updated_at` sorts after the stored one. True when a row was written.
  Result<bool> apply_synced_host(const Scope& scope, std::string_view host_id, const HostInput& input,
                                 std::string_view created_at, std::string_view updated_at);

  // ---- host groups and profiles ----------------------------------------------------
  Result<HostGroup> save_group(const Scope& scope, const HostGroup& group);
  Result<std::vector<HostGroup>> list_groups(const Scope& scope);
  Status delete_group(const Scope& scope, std::string_view name);
  Result<Profile> create_profile(std::string_view user_id, ProfileKind kind, std::string_view title,
                                 std::optional<std::string_view> secret);
  Result<std::vector<Profile>> list_profiles(std::string_view user_id);
  Result<Profile> get_profile(std::string_view user_id, std::string_view profile_id);
  Result<Profile> rename_profile(std::string_view user_id, std::string_view profile_id, std::string_view title);
  Status delete_profile(std::string_view user_id, std::string_view profile_id);
  Status ensure_default_profile(std::string_view user_id);
  Status mark_synced(std::string_view user_id, std::string_view profile_id);
  Result<Secret> profile_token(std::string_view user_id, std::string_view profile_id);

  // ---- proxies -----------------------------------------------------------------------
  Result<std::vector<Proxy>> list_proxies(const Scope& scope);
  Result<Proxy> get_proxy(const Scope& scope, std::string_view proxy_id);
  Result<Proxy> create_proxy_from(const Scope& scope, const ProxyInput& input, ProxySource source,
                                  std::optional<std::string_view> external_id);
  Result<Proxy> update_proxy(const Scope& scope, std::string_view proxy_id, const ProxyInput& input);
  Status delete_proxy(const Scope& scope, std::string_view proxy_id);
  Status set_proxy_status(const Scope& scope, std::string_view proxy_id, ProxyStatus status);
  Result<Proxy> upsert_proxyline_proxy(const Scope& scope, std::string_view external_id, const ProxyInput& input);
  Result<ProxyCredentials> proxy_secrets(const Scope& scope, std::string_view proxy_id);

  // ---- saved network settings --------------------------------------------------------
  Result<NetRule> save_net_rule(const Scope& scope, std::optional<std::string_view> rule_id,
                                const NetRuleInput& input);
  Result<std::vector<NetRule>> list_net_rules(const Scope& scope);
  Result<NetRule> get_net_rule(const Scope& scope, std::string_view rule_id);
  Status delete_net_rule(const Scope& scope, std::string_view rule_id);
  Result<json::Value> net_rule_secrets(const Scope& scope, std::string_view rule_id);

  // ---- snippets and command history ----------------------------------------------------
  Result<std::vector<Snippet>> list_snippets(std::string_view user_id);
  Result<Snippet> snippet_by_id(std::string_view user_id, std::string_view snippet_id);
  Result<Snippet> create_snippet(std::string_view user_id, const SnippetInput& input);
  Result<Snippet> update_snippet(std::string_view user_id, std::string_view snippet_id, const SnippetInput& input);
  Status delete_snippet(std::string_view user_id, std::string_view snippet_id);
  Status add_history(std::string_view user_id, std::string_view host_id, std::string_view command);
  Result<std::vector<HistoryEntry>> list_history(std::string_view user_id, std::optional<std::string_view> host_id,
                                                 std::optional<std::string_view> query, std::uint64_t limit);
  Status clear_history(std::string_view user_id, std::optional<std::string_view> host_id);

  // ---- places, remembered transfers, forward rules -------------------------------------
  Status visit_place(std::string_view user_id, std::string_view host_id, std::string_view path);
  Result<std::vector<Place>> list_places(std::string_view user_id, std::string_view host_id, std::int64_t limit);
  Status forget_place(std::string_view user_id, std::string_view host_id, std::string_view path);
  Result<Transfer> note_transfer(const Scope& scope, const TransferMove& move);
  Result<std::vector<Transfer>> list_transfers(const Scope& scope, std::int64_t limit);
  Status forget_transfer(const Scope& scope, std::string_view transfer_id);
  Result<ForwardRule> save_forward(const Scope& scope, std::optional<std::string_view> rule_id,
                               const ForwardInput& input);
  Result<std::vector<ForwardRule>> list_forwards(const Scope& scope);
  Status delete_forward(const Scope& scope, std::string_view rule_id);

 private:
  // The mutex held for one operation. An exception escaping while it is held marks the
  // store poisoned: the connection may be mid-statement, so nobody uses it again.
  class Guard {
   public:
    explicit Guard(Store& store) : store_(&store), lock_(store.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) store_->poisoned_ = true;
    }
    sql::Db& db() const { return *store_->db_; }

   private:
    Store* store_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };
  Store(std::filesystem::path data_dir, std::unique_ptr<sql::Db> db, MasterKey key);
  // Takes the mutex; fails with "хранилище отравлено паникой" when an earlier operation
  // left the connection mid-way by an exception.
  Result<Guard> lock();

  // Pieces that run with the mutex already held.
  static Status delete_host_rows(sql::Db& db, std::string_view host_id);
  Result<std::optional<std::string>> state_locked(sql::Db& db, std::string_view user_id, std::string_view key);
  Status set_state_locked(sql::Db& db, std::string_view user_id, std::string_view key, std::string_view value);
  Result<std::optional<Bytes>> secret_blob(std::string_view table, const Scope& scope, std::string_view id);
  Result<std::optional<Bytes>> seal_host_secrets(const HostInput& input, const std::optional<Bytes>& stored);
  Result<std::optional<Bytes>> seal_proxy_secret(const ProxyInput& input, const std::optional<Bytes>& stored);
  Result<Secret> open_sealed_setting(std::string_view text);
  Status save_sealed_setting(std::string_view user_id, std::string_view key, std::string_view plain);
  Result<std::optional<std::string>> sealed_setting(std::string_view user_id, std::string_view key);

  std::filesystem::path data_dir_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::unique_ptr<sql::Db> db_;
  MasterKey key_;
};

}  // namespace quorl::store
