#include "engine/conn.hpp"

#include <utility>

#include "engine/replies.hpp"
#include "records/inputs.hpp"
#include "rpc/params_hosts.hpp"
#include "rpc/saved_network.hpp"
#include "store/store.hpp"
#include "util/log.hpp"

namespace quorl::engine {

namespace {

constexpr std::string_view kSignIn = "Нужно войти";
constexpr std::string_view kShellGone = "сессия закрыта";

template <class Map>
typename Map::mapped_type take_from(std::mutex& lock, Map& map, const std::string& key) {
  std::lock_guard guard(lock);
  auto it = map.find(key);
  if (it == map.end()) return {};
  auto value = std::move(it->second);
  map.erase(it);
  return value;
}

}  // namespace

std::shared_ptr<Conn> Conn::create(std::shared_ptr<Core> core, EventSink events) {
  return std::make_shared<Conn>(std::move(core), std::move(events));
}

Conn::Conn(std::shared_ptr<Core> core, EventSink events)
    : core_(std::move(core)), events_(std::move(events)), user_(core_->local_user()) {}

Conn::~Conn() = default;

// ---- user and profile ------------------------------------------------------------------

Result<User> Conn::require_user() const {
  std::lock_guard lock(user_lock_);
  if (!user_) return fail(std::string(kSignIn));
  return *user_;
}

Scope Conn::scope_for(const User& user) const { return Scope{user.id, profile()}; }

Result<Scope> Conn::scope() const {
  auto user = QTRY(require_user());
  return scope_for(user);
}

std::optional<User> Conn::user() const {
  std::lock_guard lock(user_lock_);
  return user_;
}

void Conn::set_user(User user) {
  std::lock_guard lock(user_lock_);
  user_ = std::move(user);
}

std::string Conn::profile() const {
  std::lock_guard lock(profile_lock_);
  return profile_;
}

void Conn::set_profile(std::string profile_id) {
  std::lock_guard lock(profile_lock_);
  profile_ = std::move(profile_id);
}

bool Conn::claim_profile_restore() { return !profile_restored_.exchange(true); }

// ---- terminals ---------------------------------------------------------------------------

void Conn::add_shell(std::string session_id, std::shared_ptr<Shell> shell) {
  std::lock_guard lock(shells_lock_);
  shells_[std::move(session_id)] = std::move(shell);
}

std::shared_ptr<Shell> Conn::remove_shell(const std::string& session_id) {
  return take_from(shells_lock_, shells_, session_id);
}

Status Conn::shell_input(const std::string& session_id, std::string bytes) {
  std::lock_guard lock(shells_lock_);
  auto it = shells_.find(session_id);
  if (it == shells_.end()) return fail(std::string(kShellGone));
  return it->second->input(std::move(bytes));
}

Status Conn::shell_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(shells_lock_);
  auto it = shells_.find(session_id);
  if (it == shells_.end()) return fail(std::string(kShellGone));
  return it->second->resize(cols, rows);
}

Result<std::string> Conn::shell_host(const std::string& session_id) const {
  std::lock_guard lock(shells_lock_);
  auto it = shells_.find(session_id);
  if (it == shells_.end()) return fail(std::string(kShellGone));
  return it->second->host_id().value_or("local");
}

// ---- SFTP sessions -----------------------------------------------------------------------

void Conn::add_endpoint(std::string session_id, std::shared_ptr<ssh::SftpEndpoint> endpoint) {
  std::lock_guard lock(endpoints_lock_);
  endpoints_[std::move(session_id)] = std::move(endpoint);
}

std::shared_ptr<ssh::SftpEndpoint> Conn::remove_endpoint(const std::string& session_id) {
  return take_from(endpoints_lock_, endpoints_, session_id);
}

Result<std::shared_ptr<ssh::SftpEndpoint>> Conn::endpoint(const std::string& session_id) const {
  std::lock_guard lock(endpoints_lock_);
  auto it = endpoints_.find(session_id);
  if (it == endpoints_.end()) return fail("sftp-сессия закрыта");
  return it->second;
}

Result<std::shared_ptr<ssh::SftpEndpoint>> Conn::side_of(const TransferSide& side) const {
  if (!side.session_id) return std::shared_ptr<ssh::SftpEndpoint>();
  return endpoint(*side.session_id);
}

// ---- transfers ---------------------------------------------------------------------------

void Conn::add_transfer(std::string transfer_id, std::shared_ptr<std::atomic<bool>> cancel) {
  std::lock_guard lock(transfers_lock_);
  transfers_[std::move(transfer_id)] = std::move(cancel);
}

std::shared_ptr<std::atomic<bool>> Conn::transfer(const std::string& transfer_id) const {
  std::lock_guard lock(transfers_lock_);
  auto it = transfers_.find(transfer_id);
  return it == transfers_.end() ? nullptr : it->second;
}

void Conn::remove_transfer(const std::string& transfer_id) { take_from(transfers_lock_, transfers_, transfer_id); }

// ---- forwards ----------------------------------------------------------------------------

void Conn::add_forward(std::string rule_id, std::shared_ptr<RunningForward> forward) {
  std::shared_ptr<RunningForward> replaced;
  {
    std::lock_guard lock(forwards_lock_);
    auto& slot = forwards_[std::move(rule_id)];
    replaced = std::exchange(slot, std::move(forward));
  }
  // `replaced` stops here, outside the lock.
}

std::shared_ptr<RunningForward> Conn::forward(const std::string& rule_id) const {
  std::lock_guard lock(forwards_lock_);
  auto it = forwards_.find(rule_id);
  return it == forwards_.end() ? nullptr : it->second;
}

void Conn::stop_forward(const std::string& rule_id) {
  // Taken out under the lock, let go after it: a forward stops when its last holder goes.
  auto stopped = take_from(forwards_lock_, forwards_, rule_id);
}

void Conn::stop_forwards() {
  std::map<std::string, std::shared_ptr<RunningForward>> stopped;
  {
    std::lock_guard lock(forwards_lock_);
    stopped.swap(forwards_);
  }
}

json::Value Conn::forward_state(const ForwardRule& rule) const {
  ForwardState state;
  if (auto running = forward(rule.id)) {
    const ForwardStats stats = running->stats();
    state.running = running->running();
    state.served = stats.served;
    state.bytes = stats.bytes;
    state.live = stats.live;
    state.error = running->error();
  }
  return form(rule, state);
}

json::Value Conn::forward_states(const std::vector<ForwardRule>& rules) const {
  json::Array out;
  out.reserve(rules.size());
  for (const auto& rule : rules) out.push_back(forward_state(rule));
  return out;
}

// ---- import batches ----------------------------------------------------------------------

void Conn::put_batch(std::string batch_id, std::vector<HostInput> hosts) {
  std::lock_guard lock(batches_lock_);
  batches_[std::move(batch_id)] = std::move(hosts);
}

std::optional<std::vector<HostInput>> Conn::batch(const std::string& batch_id) const {
  std::lock_guard lock(batches_lock_);
  auto it = batches_.find(batch_id);
  if (it == batches_.end()) return std::nullopt;
  return it->second;
}

// ---- helpers of the method families ----------------------------------------------------

json::Value Conn::tunnel_state() const {
  auto tunnel = core_->tunnel();
  if (!tunnel) return nullptr;
  json::Object out;
  out["httpPort"] = tunnel->http_port;
  out["port"] = tunnel->port;
  out["ruleId"] = tunnel->rule_id;
  out["server"] = tunnel->server;
  if (tunnel->system) {
    out["system"] = *tunnel->system;
  } else {
    out["system"] = nullptr;
  }
  return out;
}

Result<Secret> Conn::assistant_key() const {
  auto user = QTRY(require_user());
  auto config = QTRY(core_->store().assistant_config(user.id));
  if (config.apiKey.empty()) return fail("Ключ OpenRouter не задан — добавьте его в настройках");
  return std::move(config.apiKey);
}

Result<Secret> Conn::proxyline_key() const {
  auto user = QTRY(require_user());
  auto config = QTRY(core_->store().proxyline_config(user.id));
  if (config.apiKey.empty())
    return fail("Токен ProxyLine не задан — добавьте его в настройках или на вкладке «Прокси»");
  return std::move(config.apiKey);
}

Result<rpc::Creds> Conn::saved_creds(std::string_view service) const {
  const Scope scope = QTRY(this->scope());
  store::Store& store = core_->store();
  const auto rules = QTRY(store.list_net_rules(scope));
  for (const auto& rule : rules) {
    if (rule.kind != model::NetKind::Vpn || rule.name != service) continue;
    // What does not read counts as empty: the saved setting may predate its fields.
    std::optional<model::Setup> setup;
    if (auto read = records::read<model::Setup>(rule.config)) setup = std::move(*read);
    const json::Value sealed = QTRY(store.net_rule_secrets(scope, rule.id));
    std::optional<model::SavedVpnSecrets> secrets;
    if (auto read = records::read<model::SavedVpnSecrets>(sealed)) secrets = std::move(*read);
    return rpc::saved_creds(setup, secrets);
  }
  return rpc::Creds{};
}

void Conn::maybe_auto_sync(const std::shared_ptr<Conn>& conn, const Scope& scope) {
  store::Store& store = conn->core().store();
  auto profile = store.get_profile(scope.user_id, scope.profile_id);
  const bool server_profile = profile && profile->kind == model::ProfileKind::Server;
  if (!server_profile) {
    auto on = store.get_state(scope.user_id, "sync_auto");
    if (!on || !*on || **on != "1") return;
  }
  if (auto start = conn->core().auto_sync()) start(conn, scope);
}

// ---- requests ----------------------------------------------------------------------------

Result<std::string> take_id(const json::Value& params) { return rpc::take_id(params); }

}  // namespace quorl::engine
