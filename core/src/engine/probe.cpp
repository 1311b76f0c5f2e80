// The reachability probe of a proxy: one TCP connection attempt under the probe's limit.
#include "engine/helpers.hpp"
#include "net/tcp.hpp"

namespace quorl::engine {

boost::asio::awaitable<model::ProxyStatus> probe_proxy(const model::Proxy& proxy, std::chrono::milliseconds limit) {
  auto connecting = relay::connect_tcp(proxy.host, proxy.port, limit);
  auto connected = co_await std::move(connecting);
  // A connection error and the time running out are both dead; the stream closes as it goes.
  const bool alive = connected && *connected;
  co_return alive ? model::ProxyStatus::Alive : model::ProxyStatus::Dead;
}

}  // namespace quorl::engine
