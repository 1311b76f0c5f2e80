// The host and its secrets are read in the channel's scope, a one-off login stands in for
// the stored one, and the attempt goes over each route of the host in turn until one logs in.
#include "engine/dial.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/conn.hpp"
#include "engine/tunnel/tunnel.hpp"
#include "ssh/client.hpp"
#include "ssh/progress.hpp"
#include "store/store.hpp"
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

// The routes of a host in the order they are tried; never empty. Only the direct route is
// built so far: the host's own proxies, the process-wide tunnel and the sync server's
// relay each need their subsystem, and until that exists such a host is refused plainly
// rather than quietly connected straight past the proxy the user chose.
Result<std::vector<Route>> routes_of(const Core& core, const model::Host& host) {
  if (host.origin == model::OriginKind::Peer)
    return fail("подключение через сервер Orvanel в этой сборке ещё не поддерживается");
  if (host.proxyMode == model::ProxyMode::Fixed && !host.proxyId)
    return fail("У хоста включён прокси, но конкретный не выбран");
  if (host.proxyMode != model::ProxyMode::Off)
    return fail("подключение через прокси в этой сборке ещё не поддерживается");
  if (tunnel::slot(core).route()) return fail("подключение через туннель в этой сборке ещё не поддерживается");
  return std::vector<Route>{std::nullopt};
}

}  // namespace

asio::awaitable<Result<ssh::ClientHandle>> dial(Conn& conn, std::string host_id, ssh::Progress progress,
                                                std::optional<OneOffLogin> login) {
  Core& core = conn.core();
  auto scope = conn.scope();
  if (!scope) co_return fail(scope.error());
  store::Store& store = core.store();
  struct Target {
    model::Host host;
    model::HostSecrets secrets;
  };
  auto loading = core.on_store([&]() -> Result<Target> {
    auto host = QTRY(store.hosts().get(*scope, host_id));
    if (host.protocol == model::Protocol::Ftp)
      return fail(fmt::format(
          "«{}» — хост по FTP. Quorl его хранит и переносит, но подключаться умеет только по SSH", host.name));
    auto secrets = QTRY(store.hosts().secrets(*scope, host_id));
    return Target{std::move(host), std::move(secrets)};
  });
  auto target = co_await std::move(loading);
  if (!target) co_return fail(target.error());
  model::Host host = std::move(target->host);
  model::HostSecrets secrets = std::move(target->secrets);
  if (login) {
    // For this attempt only: the stored host keeps its own login.
    host.username = std::move(login->username);
    host.authKind = model::AuthKind::Password;
    secrets.password = std::move(login->password);
  }
  QLOG_INFO(kTarget, "подключаюсь host={} addr={}@{}:{} auth={}", host.name, host.username, host.hostname,
            host.port, auth_text(host.authKind));

  auto routes = routes_of(core, host);
  if (!routes) co_return fail(routes.error());

  ssh::ConnectOptions options;
  // The trust store judges the server key on the connection's own thread, before any
  // credential leaves; it is shared so a late answer never outlives the store.
  options.check_host_key = [store = core.shared_store()](const std::string& id,
                                                          const std::string& fingerprint) -> Result<bool> {
    return store->host_keys().check(id, fingerprint);
  };
  options.progress = std::move(progress);
  options.limits = core.limits();

  // Each failed route replaces the remembered failure; the last one is the answer.
  Result<ssh::ClientHandle> connected = fail("не удалось подключиться через прокси");
  for (Route& route : *routes) {
    auto attempt = ssh::connect(host, secrets, std::move(route), options);
    connected = co_await std::move(attempt);
    if (connected) break;
  }
  if (!connected) co_return connected;

  // A failure here drops the new connection with `connected`.
  auto touching = core.on_store([&] { return store.hosts().touch(*scope, host_id); });
  auto touched = co_await std::move(touching);
  if (!touched) co_return fail(touched.error());
  QLOG_INFO(kTarget, "соединение установлено host={}", host.name);
  co_return connected;
}

}  // namespace quorl::engine
