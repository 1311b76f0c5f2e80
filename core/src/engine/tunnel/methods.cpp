// The process-wide tunnel: a local SOCKS5 and HTTP proxy on loopback that sends every
// connection through the upstream of one saved network setting (a proxy, a VLESS server,
// or an exit through one of the user's hosts), optionally with a network service's system
// proxy pointed at it.
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "engine/dial.hpp"
#include "engine/methods.hpp"
#include "engine/tunnel/params.hpp"
#include "engine/tunnel/part.hpp"
#include "engine/vpn/system.hpp"
#include "proxies/net_rules.hpp"
#include "proxies/upstream.hpp"
#include "proxies/vless.hpp"
#include "ssh/client.hpp"
#include "ssh/progress.hpp"
#include "store/store.hpp"

namespace quorl::engine::tunnel {

namespace {

namespace asio = boost::asio;
using UpstreamPtr = std::shared_ptr<const quorl::proxies::Upstream>;

UpstreamPtr make_upstream(quorl::proxies::Upstream upstream) {
  return std::make_shared<const quorl::proxies::Upstream>(std::move(upstream));
}

// A "proxy" setting's first entry that is on, as an upstream.
Result<UpstreamPtr> proxy_setting_upstream(const model::NetRule& rule, const json::Value& secrets) {
  const auto saved = QTRY(vpn::read_saved_proxy(rule.config.get()));
  const auto chosen = QTRY(proxy_upstream(rule.name, saved.config, vpn::saved_proxy_secrets(secrets)));
  quorl::proxies::ProxyServer server;
  server.host = chosen.host;
  server.port = chosen.port;
  server.username = chosen.username.value_or("");
  if (chosen.password) server.password = *chosen.password;
  if (chosen.kind == ProxyUpstream::Kind::Socks5) return make_upstream({quorl::proxies::Socks5{std::move(server)}});
  return make_upstream({quorl::proxies::Http{std::move(server)}});
}

// The setting's upstream, by its kind; an exit dials its host now.
asio::awaitable<Result<UpstreamPtr>> upstream_of_rule(Call& call, const model::NetRule& rule,
                                                      const json::Value& secrets) {
  if (auto accepted = tunnel_accepts(rule.kind, rule.name); !accepted) co_return fail(accepted.error());
  switch (rule.kind) {
    case model::NetKind::Vless: {
      auto link = vless_link(rule.name, saved_vless_secrets(secrets));
      QCO_CHECK(link);
      auto parsed = quorl::proxies::vless::parse(link->view());
      QCO_CHECK(parsed);
      co_return make_upstream({std::move(*parsed)});
    }
    case model::NetKind::Proxy:
      co_return proxy_setting_upstream(rule, secrets);
    case model::NetKind::Exit: {
      auto exit = read_saved_exit(rule.config.get());
      QCO_CHECK(exit);
      auto host_id = exit_host(rule.name, *exit);
      QCO_CHECK(host_id);
      auto dialling = dial(*call.conn, *host_id, ssh::Progress{});
      auto client = co_await std::move(dialling);
      QCO_CHECK(client);
      auto naming = call.core().on_store([&]() -> std::string {
        auto host = call.store().hosts().get(*call.scope, *host_id);
        return host ? host->name : rule.name;
      });
      std::string name = co_await std::move(naming);
      co_return make_upstream({quorl::proxies::Exit{std::move(name), std::move(*client)}});
    }
    case model::NetKind::Vpn:
      break;
  }
  co_return fail("неизвестный вид настройки");
}

// Blocking work (the system's tools) on the core's pool for it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(Core& core, F work) {
  std::optional<std::invoke_result_t<F&>> out;
  auto running = core.run_blocking([&] { out.emplace(work()); });
  co_await std::move(running);
  co_return std::move(*out);
}

asio::awaitable<Reply> tunnel_start(Call& call) {
  const auto& p = call.rec<TunnelStart>();
  Core& core = call.core();
  if (p.system && !core.local()) co_return fail(gate_message(Gate::LocalSystemProxy));

  struct Loaded {
    model::NetRule rule;
    json::Value secrets;
  };
  auto loading = core.on_store([&]() -> Result<Loaded> {
    auto rule = QTRY(quorl::proxies::NetRules(call.store().database()).get(*call.scope, p.id));
    auto secrets = QTRY(quorl::proxies::NetRules(call.store().database()).secrets(*call.scope, p.id));
    return Loaded{std::move(rule), std::move(secrets)};
  });
  auto loaded = co_await std::move(loading);
  QCO_CHECK(loaded);
  auto building = upstream_of_rule(call, loaded->rule, loaded->secrets);
  auto upstream = co_await std::move(building);
  QCO_CHECK(upstream);

  // The running tunnel goes first: its ports close before the new ones are bound, and a
  // system proxy it set is turned off again. When that fails, no new tunnel starts.
  auto stopping = blocking(core, [&] { return stop(core); });
  auto stopped = co_await std::move(stopping);
  QCO_CHECK(stopped);

  const auto executor = co_await asio::this_coro::executor;
  auto listener = quorl::tunnel::serve(executor, *upstream, core.limits());
  QCO_CHECK(listener);

  Running running;
  running.rule_id = loaded->rule.id;
  running.listener = *listener;
  running.upstream = *upstream;
  running.server = quorl::proxies::label(**upstream);
  running.port = (*listener)->socks_port();
  running.http_port = (*listener)->http_port();
  if (p.system) {
    auto pointing = blocking(core, [&] { return vpn::point_system_proxy(core, p.service, running.port); });
    auto pointed = co_await std::move(pointing);
    if (!pointed) {
      (*listener)->stop();
      co_return fail(pointed.error());
    }
    running.system = std::move(*pointed);
  }

  // Another start may have recorded its tunnel meanwhile: the later one wins, and the one
  // it displaces is stopped like any other (its system proxy put back too).
  if (auto displaced = slot(core).put(std::move(running))) {
    auto replacing = blocking(core, [&] { return stop(core, std::move(*displaced)); });
    (void)co_await std::move(replacing);
  }
  co_return state(core);
}

Reply tunnel_state(Call& call) { return state(call.core()); }

Reply tunnel_stop(Call& call) {
  QTRY(stop(call.core()));
  return nullptr;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<TunnelStart, &tunnel_start>("tunnel.start", {Scope, Params}));
  table.add(inline_row<&tunnel_state>("tunnel.state", {User}));
  // Putting the system proxy back runs the system's tool.
  table.add(blocking_row<&tunnel_stop>("tunnel.stop", {User}));
}

}  // namespace quorl::engine::tunnel
