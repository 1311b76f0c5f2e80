// The host and its secrets are read in the channel's scope, a one-off login stands in for
// the stored one, and the attempt goes over each route of the host in turn until one logs in.
#include "engine/dial.hpp"

#include "proxies/saved.hpp"
#include "publish/link.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/conn.hpp"
#include "engine/tunnel/part.hpp"
#include "proxies/upstream.hpp"
#include "ssh/client.hpp"
#include "ssh/progress.hpp"
#include "store/host_key_kept.hpp"
#include "store/store.hpp"
#include "sync/settings.hpp"
#include "util/log.hpp"

namespace quorl::engine {

namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "quorl_core::engine";

// Where one attempt goes: through an upstream, or (none) straight to the host.
using Route = std::optional<ssh::Via>;

std::string_view auth_text(model::AuthKind kind) {
  switch (kind) {
    case model::AuthKind::Password:
      return "password";
    case model::AuthKind::Key:
      return "key";
    case model::AuthKind::Agent:
      return "agent";
  }
  return "password";
}

// An attempt through `upstream` to the host's hostname as stored (a name, even when it
// is an address literal: the far end resolves it) and port.
ssh::Via via(std::shared_ptr<const quorl::proxies::Upstream> upstream, const model::Host& host, const task::Limits& limits) {
  ssh::Via out;
  out.label = quorl::proxies::label(*upstream);
  out.open = [upstream = std::move(upstream), hostname = host.hostname, port = host.port,
              limits]() -> asio::awaitable<Result<net::DuplexPtr>> {
    quorl::proxies::ConnectOptions options;
    options.limits = limits;
    return quorl::proxies::connect(upstream, quorl::proxies::Target::name(hostname), port, std::move(options));
  };
  return out;
}

// The relay's link to a device; `linked` tells afterwards whether the relay took it.
asio::awaitable<Result<net::DuplexPtr>> join_device(std::string url, Secret token, std::string device,
                                                    std::chrono::milliseconds limit,
                                                    std::shared_ptr<std::atomic<bool>> linked) {
  auto joining = quorl::publish::open_link(url, "/agent/join", {{"token", token}, {"id", Secret(device)}}, limit);
  auto link = co_await std::move(joining);
  if (link) *linked = true;
  co_return link;
}

// A device host is reached through the account's relay: its host name is the device id.
ssh::Via relay_via(const model::ServerAccount& account, const model::Host& host, const task::Limits& limits,
                   std::shared_ptr<std::atomic<bool>> linked) {
  ssh::Via out;
  out.label = "сервер Orvanel";
  out.open = [url = account.url, token = account.token, device = host.hostname, limit = limits.connect,
              linked = std::move(linked)]() { return join_device(url, token, device, limit, linked); };
  return out;
}

// A device host's failure in the person's words: the SSH layer names the address it
// dialled, which for a device is an id nobody knows it by. Once the relay took the link, a
// failure that is neither a refused login nor a changed key means the device did not take
// the connection up: it is not online. The original goes to the log.
Error device_failure(const model::Host& host, const Error& error, bool linked) {
  const bool key_changed = std::ranges::any_of(
      error.causes(), [](const std::string& cause) { return cause.starts_with("ключ сервера изменился"); });
  QLOG_INFO(kTarget, "устройство «{}» не подключилось: {}", host.name, error.text());
  if (linked && !error.is_auth_failed() && !key_changed) return Error(fmt::format("«{}» сейчас не в сети", host.name));
  // The same message and causes, the device named where its address stood.
  const std::string address = fmt::format("{}:{}", host.hostname, host.port);
  std::string message = error.message();
  const auto at = message.find(address);
  if (at == std::string::npos) return error;
  message.replace(at, address.size(), fmt::format("«{}»", host.name));
  const auto& causes = error.causes();
  if (causes.empty()) return Error(std::move(message), error.kind());
  Error out(causes.back(), error.kind());
  for (auto it = causes.rbegin() + 1; it != causes.rend(); ++it) out = out.wrap(*it);
  return out.wrap(std::move(message));
}

int status_rank(model::ProxyStatus status) {
  switch (status) {
    case model::ProxyStatus::Alive:
      return 0;
    case model::ProxyStatus::Unknown:
      return 1;
    case model::ProxyStatus::Dead:
      return 2;
  }
  return 1;
}

}  // namespace

Result<std::vector<model::Proxy>> auto_route(std::vector<model::Proxy> proxies, std::string_view tag) {
  if (!tag.empty())
    std::erase_if(proxies, [&](const model::Proxy& p) { return std::ranges::find(p.tags, tag) == p.tags.end(); });
  if (proxies.empty())
    return fail(fmt::format("Нет ни одного прокси{} для авто-выбора",
                            tag.empty() ? std::string() : fmt::format(" с тегом «{}»", tag)));
  std::ranges::stable_sort(proxies, {}, [](const model::Proxy& p) { return status_rank(p.status); });
  return proxies;
}

std::shared_ptr<const quorl::proxies::Upstream> proxy_upstream(const model::Proxy& p, quorl::proxies::ProxyCredentials credentials) {
  quorl::proxies::ProxyServer server;
  server.host = p.host;
  server.port = p.port;
  server.username = credentials.username.value_or("");
  if (credentials.password) server.password = std::move(*credentials.password);
  if (p.protocol == model::ProxyProtocol::Socks5)
    return std::make_shared<const quorl::proxies::Upstream>(quorl::proxies::Upstream{quorl::proxies::Socks5{std::move(server)}});
  return std::make_shared<const quorl::proxies::Upstream>(quorl::proxies::Upstream{quorl::proxies::Http{std::move(server)}});
}

Result<std::vector<std::shared_ptr<const quorl::proxies::Upstream>>> route_candidates(store::Store& store, const Scope& scope,
                                                                            const model::Host& host) {
  std::vector<model::Proxy> chosen;
  switch (host.proxyMode) {
    case model::ProxyMode::Off:
      return std::vector<std::shared_ptr<const quorl::proxies::Upstream>>{};
    case model::ProxyMode::Fixed:
      if (!host.proxyId) return fail("У хоста включён прокси, но конкретный не выбран");
      chosen.push_back(QTRY(quorl::proxies::SavedProxies(store.database()).get(scope, *host.proxyId)));
      break;
    case model::ProxyMode::Auto: {
      auto profile = QTRY(quorl::proxies::SavedProxies(store.database()).list(scope));
      chosen = QTRY(auto_route(std::move(profile), host.proxyTag.value_or("")));
      break;
    }
  }
  std::vector<std::shared_ptr<const quorl::proxies::Upstream>> out;
  for (const auto& p : chosen) out.push_back(proxy_upstream(p, QTRY(quorl::proxies::SavedProxies(store.database()).secrets(scope, p.id))));
  return out;
}

asio::awaitable<Result<ssh::ClientHandle>> dial(Conn& conn, std::string host_id, ssh::Progress progress,
                                                std::optional<OneOffLogin> login) {
  Core& core = conn.core();
  auto scope = conn.scope();
  QCO_CHECK(scope);
  store::Store& store = core.store();
  struct Loaded {
    model::Host host;
    model::HostSecrets secrets;
    std::optional<model::ServerAccount> account;  // a device host's relay
  };
  auto loading = core.on_store([&]() -> Result<Loaded> {
    auto host = QTRY(store.hosts().get(*scope, host_id));
    if (host.protocol == model::Protocol::Ftp)
      return fail(fmt::format(
          "«{}» — хост по FTP. Quorl его хранит и переносит, но подключаться умеет только по SSH", host.name));
    auto secrets = QTRY(store.hosts().secrets(*scope, host_id));
    std::optional<model::ServerAccount> account;
    if (host.origin == model::OriginKind::Peer) account = QTRY(quorl::sync::Settings(store.database()).account(scope->user_id));
    return Loaded{std::move(host), std::move(secrets), std::move(account)};
  });
  auto loaded = co_await std::move(loading);
  QCO_CHECK(loaded);
  model::Host host = std::move(loaded->host);
  model::HostSecrets secrets = std::move(loaded->secrets);
  if (login) {
    // For this attempt only: the stored host keeps its own login.
    host.username = std::move(login->username);
    host.authKind = model::AuthKind::Password;
    secrets.password = std::move(login->password);
  }
  QLOG_INFO(kTarget, "подключаюсь host={} addr={}@{}:{} auth={}", host.name, host.username, host.hostname,
            host.port, auth_text(host.authKind));

  std::vector<Route> routes;
  auto linked = std::make_shared<std::atomic<bool>>(false);
  if (host.origin == model::OriginKind::Peer) {
    if (!loaded->account) co_return fail("Сначала войдите на сервер Orvanel");
    routes.emplace_back(relay_via(*loaded->account, host, core.limits(), linked));
  } else {
    auto choosing = core.on_store([&] { return route_candidates(store, *scope, host); });
    auto candidates = co_await std::move(choosing);
    QCO_CHECK(candidates);
    // Each route is tried in turn. Without proxies of its own the host goes through the
    // tunnel that runs now (a copy of its upstream, kept for this attempt), or straight.
    for (auto& upstream : *candidates) routes.emplace_back(via(std::move(upstream), host, core.limits()));
    if (routes.empty()) {
      if (auto tunnel = tunnel::slot(core).route()) {
        routes.emplace_back(via(std::move(tunnel), host, core.limits()));
      } else {
        routes.emplace_back(std::nullopt);
      }
    }
  }

  ssh::ConnectOptions options;
  // The trust store judges the server key on the connection's own thread, before any
  // credential leaves; it is shared so a late answer never outlives the store.
  options.check_host_key = [store = core.shared_store()](const std::string& id,
                                                          const std::string& fingerprint) -> Result<bool> {
    auto trusted = store->host_keys().check(id, fingerprint);
    if (!trusted || *trusted) return trusted;
    // Refused: both keys, so the person can compare them with what the server's owner says.
    auto kept = store::kept_host_key(store->database(), id);
    if (kept && *kept) return fail(fmt::format("ключ сервера изменился ({}), а запомнен {}", fingerprint, **kept));
    return false;
  };
  options.progress = std::move(progress);
  options.limits = core.limits();
  options.connections = core.connections();

  // Each failed route replaces the remembered failure; the last one is the answer.
  Result<ssh::ClientHandle> connected = fail("не удалось подключиться через прокси");
  for (Route& route : routes) {
    auto attempt = ssh::connect(host, secrets, std::move(route), options);
    connected = co_await std::move(attempt);
    if (connected) break;
  }
  if (!connected && host.origin == model::OriginKind::Peer)
    co_return std::unexpected(device_failure(host, connected.error(), *linked));
  if (!connected) co_return connected;

  // A failure here drops the new connection with `connected`.
  auto touching = core.on_store([&] { return store.hosts().touch(*scope, host_id); });
  auto touched = co_await std::move(touching);
  QCO_CHECK(touched);
  QLOG_INFO(kTarget, "соединение установлено host={}", host.name);
  co_return connected;
}

}  // namespace quorl::engine
