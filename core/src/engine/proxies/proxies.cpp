#include "engine/proxies/proxies.hpp"

#include "engine/conn.hpp"
#include "net/tcp.hpp"
#include "shop/settings.hpp"
#include "store/store.hpp"

namespace quorl::engine::proxies {

boost::asio::awaitable<model::ProxyStatus> probe(const model::Proxy& proxy, std::chrono::milliseconds limit) {
  auto connecting = net::connect_tcp(proxy.host, proxy.port, limit);
  auto connected = co_await std::move(connecting);
  // A connection error and the time running out are both dead; the stream closes as it goes.
  const bool alive = connected && *connected;
  co_return alive ? model::ProxyStatus::Alive : model::ProxyStatus::Dead;
}

Result<Secret> proxyline_key(const Conn& conn) {
  auto user = QTRY(conn.require_user());
  auto config = QTRY(quorl::shop::Settings(conn.core().store().database()).config(user.id));
  if (config.apiKey.empty())
    return fail("Токен ProxyLine не задан — добавьте его в настройках или на вкладке «Прокси»");
  return std::move(config.apiKey);
}

}  // namespace quorl::engine::proxies
