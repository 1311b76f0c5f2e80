#pragma once
// The application store: opens the one database (store/database.hpp) in the data folder
// and hands out the repositories of the families of tables kept here. An area with
// tables of its own builds its repository over `database()` in its own folder.
#include <filesystem>
#include <memory>

#include "store/assistant_settings.hpp"
#include "store/database.hpp"
#include "store/forward_rules.hpp"
#include "store/groups.hpp"
#include "store/history.hpp"
#include "store/homes.hpp"
#include "store/host_keys.hpp"
#include "store/hosts.hpp"
#include "store/net_rules.hpp"
#include "store/places.hpp"
#include "store/profiles.hpp"
#include "store/proxies.hpp"
#include "store/proxy_shop.hpp"
#include "store/scope.hpp"
#include "store/snippets.hpp"
#include "store/state.hpp"
#include "store/sync_settings.hpp"
#include "store/transfers.hpp"
#include "store/users.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Store {
 public:
  // Opens the database (Database::open: the folder, master.key, quorl.db and its schema).
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& data_dir);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Database& database() { return *db_; }
  const std::filesystem::path& data_dir() const { return db_->data_dir(); }
  const MasterKey& master_key() const { return db_->key(); }

  Users& users() { return users_; }
  HostKeys& host_keys() { return host_keys_; }
  State& state() { return state_; }
  Homes& homes() { return homes_; }
  SyncSettings& sync_settings() { return sync_settings_; }
  AssistantSettings& assistant_settings() { return assistant_settings_; }
  ProxyShop& proxy_shop() { return proxy_shop_; }
  Hosts& hosts() { return hosts_; }
  Groups& groups() { return groups_; }
  Profiles& profiles() { return profiles_; }
  Proxies& proxies() { return proxies_; }
  NetRules& net_rules() { return net_rules_; }
  Snippets& snippets() { return snippets_; }
  History& history() { return history_; }
  Places& places() { return places_; }
  Transfers& transfers() { return transfers_; }
  ForwardRules& forward_rules() { return forward_rules_; }

  // ==== Forwards kept until callers use the repositories ==============================
  // Each is the repository method named in its body; they go in a follow-up once no
  // caller needs them.
  // clang-format off
  Result<model::User> create_user(std::string_view username, std::string_view password) { return users_.create(username, password); }
  Result<model::User> authenticate(std::string_view username, std::string_view password) { return users_.authenticate(username, password); }
  Result<std::string> issue_token(std::string_view user_id) { return users_.issue_token(user_id); }
  Result<model::User> user_by_token(std::string_view token) { return users_.by_token(token); }
  Result<model::User> ensure_local_user() { return users_.ensure_local(); }
  Result<std::int64_t> user_count() { return users_.count(); }
  Result<std::optional<std::pair<Secret, bool>>> totp(std::string_view user_id) { return users_.totp(user_id); }
  Status confirm_totp(std::string_view user_id) { return users_.confirm_totp(user_id); }

  Result<std::optional<std::string>> get_state(std::string_view user_id, std::string_view key) { return state_.get(user_id, key); }
  Status set_state(std::string_view user_id, std::string_view key, std::string_view value) { return state_.set(user_id, key, value); }
  Status clear_state(std::string_view user_id, std::string_view key) { return state_.clear(user_id, key); }
  Result<std::pair<std::optional<std::string>, std::optional<std::string>>> home(std::string_view user_id, std::string_view host_id) { return homes_.get(user_id, host_id); }
  Status set_home(std::string_view user_id, std::string_view host_id, std::optional<std::string_view> folder) { return homes_.set(user_id, host_id, folder); }
  Status record_last_path(std::string_view user_id, std::string_view host_id, std::string_view folder) { return homes_.record_last(user_id, host_id, folder); }
  Result<std::optional<std::string>> start_path(std::string_view user_id, std::string_view host_id) { return homes_.start(user_id, host_id); }
  Result<std::pair<std::string, std::optional<std::string>>> default_homes(std::string_view user_id) { return homes_.defaults(user_id); }
  Result<std::string> device_id(std::string_view user_id) { return sync_settings_.device_id(user_id); }
  Result<std::optional<model::ServerAccount>> server_account(std::string_view user_id) { return sync_settings_.account(user_id); }
  Status save_server_account(std::string_view user_id, const model::ServerAccount& account) { return sync_settings_.save_account(user_id, account); }
  Status forget_server_account(std::string_view user_id) { return sync_settings_.forget_account(user_id); }
  Result<std::optional<Secret>> sync_passphrase(std::string_view user_id) { return sync_settings_.passphrase(user_id); }
  Status save_sync_passphrase(std::string_view user_id, std::string_view passphrase) { return sync_settings_.save_passphrase(user_id, passphrase); }
  Result<bool> sync_auto(std::string_view user_id) { return sync_settings_.auto_sync(user_id); }
  Status set_sync_last_at(std::string_view user_id) { return sync_settings_.set_last_at(user_id); }
  Result<model::AssistantConfig> assistant_config(std::string_view user_id) { return assistant_settings_.config(user_id); }
  Status save_assistant_config(std::string_view user_id, const model::AssistantConfig& config) { return assistant_settings_.save_config(user_id, config); }
  Result<std::vector<std::string>> assistant_history(std::string_view user_id) { return assistant_settings_.history(user_id); }
  Status remember_assistant_prompt(std::string_view user_id, std::string_view prompt) { return assistant_settings_.remember(user_id, prompt); }
  Result<model::ProxyLineConfig> proxyline_config(std::string_view user_id) { return proxy_shop_.config(user_id); }
  Status save_proxyline_config(std::string_view user_id, const model::ProxyLineConfig& config) { return proxy_shop_.save_config(user_id, config); }
  Result<bool> check_host_key(std::string_view host_id, std::string_view fingerprint) { return host_keys_.check(host_id, fingerprint); }

  Result<std::vector<model::Host>> list_hosts(const Scope& scope) { return hosts_.list(scope); }
  Result<model::Host> get_host(const Scope& scope, std::string_view host_id) { return hosts_.get(scope, host_id); }
  Result<model::Host> create_host_from(const Scope& scope, const model::HostInput& input, model::OriginKind origin, std::optional<std::string_view> origin_id) { return hosts_.create(scope, input, origin, origin_id); }
  Result<model::Host> update_host(const Scope& scope, std::string_view host_id, const model::HostInput& input) { return hosts_.update(scope, host_id, input); }
  Status delete_host(const Scope& scope, std::string_view host_id) { return hosts_.remove(scope, host_id); }
  Status touch_host(const Scope& scope, std::string_view host_id) { return hosts_.touch(scope, host_id); }
  Result<model::HostSecrets> host_secrets(const Scope& scope, std::string_view host_id) { return hosts_.secrets(scope, host_id); }
  Result<std::vector<std::pair<std::string, std::string>>> origin_index(const Scope& scope, model::OriginKind origin) { return hosts_.origin_index(scope, origin); }
  Status mark_origin_gone(const Scope& scope, std::string_view host_id) { return hosts_.mark_origin_gone(scope, host_id); }
  Status refresh_origin_host(const Scope& scope, std::string_view host_id, std::string_view name, std::string_view hostname, std::uint16_t port, std::optional<std::string_view> group) { return hosts_.refresh_origin(scope, host_id, name, hostname, port, group); }
  Result<bool> adopt_origin_password(const Scope& scope, std::string_view host_id, std::string_view password) { return hosts_.adopt_origin_password(scope, host_id, password); }
  Result<bool> apply_synced_host(const Scope& scope, std::string_view host_id, const model::HostInput& input, std::string_view created_at, std::string_view updated_at) { return hosts_.apply_synced(scope, host_id, input, created_at, updated_at); }

  Result<model::HostGroup> save_group(const Scope& scope, const model::HostGroup& group) { return groups_.save(scope, group); }
  Result<std::vector<model::HostGroup>> list_groups(const Scope& scope) { return groups_.list(scope); }
  Status delete_group(const Scope& scope, std::string_view name) { return groups_.remove(scope, name); }
  Result<model::Profile> create_profile(std::string_view user_id, model::ProfileKind kind, std::string_view title, std::optional<std::string_view> secret) { return profiles_.create(user_id, kind, title, secret); }
  Result<std::vector<model::Profile>> list_profiles(std::string_view user_id) { return profiles_.list(user_id); }
  Result<model::Profile> get_profile(std::string_view user_id, std::string_view profile_id) { return profiles_.get(user_id, profile_id); }
  Result<model::Profile> rename_profile(std::string_view user_id, std::string_view profile_id, std::string_view title) { return profiles_.rename(user_id, profile_id, title); }
  Status delete_profile(std::string_view user_id, std::string_view profile_id) { return profiles_.remove(user_id, profile_id); }
  Status ensure_default_profile(std::string_view user_id) { return profiles_.ensure_default(user_id); }
  Status mark_synced(std::string_view user_id, std::string_view profile_id) { return profiles_.mark_synced(user_id, profile_id); }
  Result<Secret> profile_token(std::string_view user_id, std::string_view profile_id) { return profiles_.token(user_id, profile_id); }

  Result<std::vector<model::Proxy>> list_proxies(const Scope& scope) { return proxies_.list(scope); }
  Result<model::Proxy> get_proxy(const Scope& scope, std::string_view proxy_id) { return proxies_.get(scope, proxy_id); }
  Result<model::Proxy> create_proxy_from(const Scope& scope, const model::ProxyInput& input, model::ProxySource source, std::optional<std::string_view> external_id) { return proxies_.create(scope, input, source, external_id); }
  Result<model::Proxy> update_proxy(const Scope& scope, std::string_view proxy_id, const model::ProxyInput& input) { return proxies_.update(scope, proxy_id, input); }
  Status delete_proxy(const Scope& scope, std::string_view proxy_id) { return proxies_.remove(scope, proxy_id); }
  Status set_proxy_status(const Scope& scope, std::string_view proxy_id, model::ProxyStatus status) { return proxies_.set_status(scope, proxy_id, status); }
  Result<model::Proxy> upsert_proxyline_proxy(const Scope& scope, std::string_view external_id, const model::ProxyInput& input) { return proxies_.upsert_from_shop(scope, external_id, input); }
  Result<ProxyCredentials> proxy_secrets(const Scope& scope, std::string_view proxy_id) { return proxies_.secrets(scope, proxy_id); }

  Result<model::NetRule> save_net_rule(const Scope& scope, std::optional<std::string_view> rule_id, const model::NetRuleInput& input) { return net_rules_.save(scope, rule_id, input); }
  Result<std::vector<model::NetRule>> list_net_rules(const Scope& scope) { return net_rules_.list(scope); }
  Result<model::NetRule> get_net_rule(const Scope& scope, std::string_view rule_id) { return net_rules_.get(scope, rule_id); }
  Status delete_net_rule(const Scope& scope, std::string_view rule_id) { return net_rules_.remove(scope, rule_id); }
  Result<json::Value> net_rule_secrets(const Scope& scope, std::string_view rule_id);  // in store.cpp: json::Value is only declared here

  Result<std::vector<model::Snippet>> list_snippets(std::string_view user_id) { return snippets_.list(user_id); }
  Result<model::Snippet> snippet_by_id(std::string_view user_id, std::string_view snippet_id) { return snippets_.get(user_id, snippet_id); }
  Result<model::Snippet> create_snippet(std::string_view user_id, const model::SnippetInput& input) { return snippets_.create(user_id, input); }
  Result<model::Snippet> update_snippet(std::string_view user_id, std::string_view snippet_id, const model::SnippetInput& input) { return snippets_.update(user_id, snippet_id, input); }
  Status delete_snippet(std::string_view user_id, std::string_view snippet_id) { return snippets_.remove(user_id, snippet_id); }
  Status add_history(std::string_view user_id, std::string_view host_id, std::string_view command) { return history_.add(user_id, host_id, command); }
  Result<std::vector<model::HistoryEntry>> list_history(std::string_view user_id, std::optional<std::string_view> host_id, std::optional<std::string_view> query, std::uint64_t limit) { return history_.list(user_id, host_id, query, limit); }
  Status clear_history(std::string_view user_id, std::optional<std::string_view> host_id) { return history_.clear(user_id, host_id); }

  Status visit_place(std::string_view user_id, std::string_view host_id, std::string_view path) { return places_.visit(user_id, host_id, path); }
  Result<std::vector<model::Place>> list_places(std::string_view user_id, std::string_view host_id, std::int64_t limit) { return places_.list(user_id, host_id, limit); }
  Status forget_place(std::string_view user_id, std::string_view host_id, std::string_view path) { return places_.forget(user_id, host_id, path); }
  Result<model::Transfer> note_transfer(const Scope& scope, const model::TransferMove& move) { return transfers_.note(scope, move); }
  Result<std::vector<model::Transfer>> list_transfers(const Scope& scope, std::int64_t limit) { return transfers_.list(scope, limit); }
  Status forget_transfer(const Scope& scope, std::string_view transfer_id) { return transfers_.forget(scope, transfer_id); }
  Result<model::ForwardRule> save_forward(const Scope& scope, std::optional<std::string_view> rule_id, const model::ForwardInput& input) { return forward_rules_.save(scope, rule_id, input); }
  Result<std::vector<model::ForwardRule>> list_forwards(const Scope& scope) { return forward_rules_.list(scope); }
  Status delete_forward(const Scope& scope, std::string_view rule_id) { return forward_rules_.remove(scope, rule_id); }
  // clang-format on
  // ==== end of forwards ===============================================================

 private:
  explicit Store(std::unique_ptr<Database> db);

  std::unique_ptr<Database> db_;
  Users users_{*db_};
  HostKeys host_keys_{*db_};
  State state_{*db_};
  Homes homes_{*db_};
  SyncSettings sync_settings_{*db_};
  AssistantSettings assistant_settings_{*db_};
  ProxyShop proxy_shop_{*db_};
  Hosts hosts_{*db_};
  Groups groups_{*db_};
  Profiles profiles_{*db_};
  Proxies proxies_{*db_};
  NetRules net_rules_{*db_};
  Snippets snippets_{*db_};
  History history_{*db_};
  Places places_{*db_};
  Transfers transfers_{*db_};
  ForwardRules forward_rules_{*db_};
};

}  // namespace quorl::store
