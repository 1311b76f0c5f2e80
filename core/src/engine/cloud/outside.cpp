#include "engine/cloud/outside.hpp"

#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "engine/core.hpp"

namespace quorl::engine::cloud {

namespace asio = boost::asio;

boost::asio::awaitable<services::HttpOptions> http_options(const std::shared_ptr<Core>& core) {
  services::HttpOptions http;
  http.limit = core->limits().outside;
  auto executor = co_await asio::this_coro::executor;
  // The request waits for the pool's job, so the core outlives it; the job itself never
  // holds the core (its last holder must not be one of its own pool's threads).
  std::weak_ptr<Core> weak = core;
  http.offload = [executor, weak](std::function<void()> work) {
    auto held = weak.lock();
    if (!held) return;
    auto running = held->run_blocking(std::move(work));
    asio::co_spawn(executor, std::move(running), asio::detached);
  };
  co_return http;
}

}  // namespace quorl::engine::cloud
