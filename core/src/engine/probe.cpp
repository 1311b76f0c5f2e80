// The reachability probe of a proxy: one TCP connection attempt with a time limit.
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/helpers.hpp"

namespace quorl::engine {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<bool> connects(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return false;
  tcp::socket socket(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  co_return !connect_error;  // the socket closes as it goes
}

asio::awaitable<void> wait_for(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<model::ProxyStatus> probe_proxy(const model::Proxy& proxy, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (connects(proxy.host, proxy.port) || wait_for(limit));
  const bool alive = outcome.index() == 0 && std::get<0>(outcome);
  co_return alive ? model::ProxyStatus::Alive : model::ProxyStatus::Dead;
}

}  // namespace quorl::engine
