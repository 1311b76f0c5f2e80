// The proxy-shop account: its stored API key (proxyline.config, proxyline.save), the
// balance, and the import of the account's active proxies into the current profile's
// proxy list (proxyline.balance, proxyline.import). The key is read on the store's thread
// before the wait on the shop.
#include <cmath>
#include <memory>
#include <utility>

#include "engine/methods.hpp"
#include "engine/outside.hpp"
#include "engine/proxies/proxies.hpp"
#include "engine/replies.hpp"
#include "engine/shop/params.hpp"
#include "proxies/saved.hpp"
#include "shop/proxyline.hpp"
#include "shop/settings.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace quorl::engine::shop {

namespace {

namespace asio = boost::asio;
namespace pl = quorl::shop::proxyline;

json::Value has_key(bool present) {
  json::Object out;
  out["hasApiKey"] = present;
  return out;
}

Reply config(Call& call) {
  auto stored = QTRY(quorl::shop::Settings(call.store().database()).config(call.user->id));
  return has_key(!stored.apiKey.empty());
}

// An empty key (also one of only spaces) is how the key is removed.
Reply save(Call& call, ProxyLineSave& param) {
  model::ProxyLineConfig config{Secret(util::trim(param.apiKey.view()))};
  QTRY(quorl::shop::Settings(call.store().database()).save_config(call.user->id, config));
  return has_key(!config.apiKey.empty());
}

// The shop's client with the profile's key and the core's HTTP settings.
asio::awaitable<Result<std::unique_ptr<pl::Client>>> client_of(Call& call) {
  auto reading = call.core().on_store([&] { return proxies::proxyline_key(*call.conn); });
  auto key = co_await std::move(reading);
  QCO_CHECK(key);
  auto http = http_options(call.conn->shared_core());
  co_return std::make_unique<pl::Client>(std::move(*key), call.core().part<pl::Endpoint>(), std::move(http));
}

json::Value number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

asio::awaitable<Reply> balance(Call& call) {
  auto making = client_of(call);
  auto client = co_await std::move(making);
  QCO_CHECK(client);
  auto asking = (*client)->balance();
  auto got = co_await std::move(asking);
  QCO_CHECK(got);
  json::Object out;
  out["balance"] = number_or_null(got->balance);
  out["balancePartner"] = number_or_null(got->balance_partner);
  co_return json::Value(std::move(out));
}

// A shop proxy as a proxy of the profile; none when the shop gives it no port.
std::optional<model::ProxyInput> input_of(pl::ShopProxy& p) {
  if (!p.port_socks5 && !p.port_http) return std::nullopt;
  model::ProxyInput in;
  in.protocol = p.port_socks5 ? model::ProxyProtocol::Socks5 : model::ProxyProtocol::Http;
  in.port = p.port_socks5 ? *p.port_socks5 : *p.port_http;
  in.label = "ProxyLine " + (p.country ? *p.country : p.ip);
  in.host = p.ip;
  in.username = p.user;
  in.password = std::move(p.pass);
  in.country = p.country;
  in.expiresAt = p.date_end;
  return in;
}

asio::awaitable<Reply> import(Call& call) {
  auto making = client_of(call);
  auto client = co_await std::move(making);
  QCO_CHECK(client);
  auto listing = (*client)->proxies();
  auto listed = co_await std::move(listing);
  QCO_CHECK(listed);

  const Scope scope = *call.scope;
  auto storing = call.core().on_store([&]() -> Reply {
    json::Array out;
    for (auto& p : *listed) {
      auto input = input_of(p);
      if (!input) continue;
      auto stored = QTRY(quorl::proxies::SavedProxies(call.store().database()).upsert_from_shop(scope, pl::external_id(p), *input));
      out.push_back(form(stored));
    }
    return out;
  });
  co_return co_await std::move(storing);
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&config>("proxyline.config", {User}));
  table.add(row<ProxyLineSave, &save>("proxyline.save", {User, Params}));
  table.add(async_row<&balance>("proxyline.balance", {User}));
  table.add(async_row<&import>("proxyline.import", {Scope}));
}

}  // namespace quorl::engine::shop
