// The assistant's calls to outside services: assistant.ask, check, balance and models
// (an AI gateway or a command-line tool, chosen by the user's stored settings) and
// assistant.detectCli. The settings are read once before the wait; the work is the
// services area's.
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "engine/methods.hpp"
#include "services/assistant.hpp"
#include "store/store.hpp"

namespace quorl::engine {

namespace {

namespace asio = boost::asio;

std::mutex outside_lock;
services::Outside& outside_defaults() {
  static services::Outside defaults;
  return defaults;
}

// The call's copy of the outside world, with the core's pool for libcurl's blocking work.
asio::awaitable<services::Outside> outside_for(Call& call) {
  services::Outside o;
  {
    std::lock_guard lock(outside_lock);
    o = outside_defaults();
  }
  auto executor = co_await asio::this_coro::executor;
  std::weak_ptr<Core> core = call.conn->shared_core();
  o.offload = [executor, core](std::function<void()> work) {
    auto held = core.lock();
    if (!held) return;
    // The job reaches the pool behind a plain pointer: run_blocking's closure may be
    // destroyed twice (g++ 12), which only a trivially destructible capture survives.
    auto* job = new std::function<void()>(std::move(work));
    auto running = held->run_blocking([job] {
      std::unique_ptr<std::function<void()>> owned(job);
      (*owned)();
    });
    asio::co_spawn(executor, std::move(running), asio::detached);
  };
  co_return o;
}

Result<model::AssistantConfig> settings_of(Call& call) { return call.store().assistant_config(call.user->id); }

asio::awaitable<Reply> assistant_ask(Call& call) {
  auto config = settings_of(call);
  if (!config) co_return std::unexpected(std::move(config).error());
  auto outside = co_await outside_for(call);
  auto asking = services::ask(std::move(*config), std::move(call.rec<rpc::AssistantAsk>()), std::move(outside));
  co_return co_await std::move(asking);
}

asio::awaitable<Reply> assistant_check(Call& call) {
  auto config = settings_of(call);
  if (!config) co_return std::unexpected(std::move(config).error());
  auto outside = co_await outside_for(call);
  auto checking = services::check(std::move(*config), std::move(outside));
  co_return co_await std::move(checking);
}

asio::awaitable<Reply> assistant_balance(Call& call) {
  auto config = settings_of(call);
  if (!config) co_return std::unexpected(std::move(config).error());
  auto outside = co_await outside_for(call);
  auto asking = services::balance(std::move(*config), std::move(outside));
  co_return co_await std::move(asking);
}

asio::awaitable<Reply> assistant_models(Call& call) {
  auto config = settings_of(call);
  if (!config) co_return std::unexpected(std::move(config).error());
  auto outside = co_await outside_for(call);
  auto listing = services::models(std::move(*config), std::move(outside));
  co_return co_await std::move(listing);
}

asio::awaitable<Reply> assistant_detect_cli(Call& call) {
  auto outside = co_await outside_for(call);
  auto detecting = services::detect_cli(std::move(outside));
  co_return co_await std::move(detecting);
}

}  // namespace

void set_outside(services::Outside outside) {
  std::lock_guard lock(outside_lock);
  outside_defaults() = std::move(outside);
}

void add_assistant_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<rpc::AssistantAsk, &assistant_ask>("assistant.ask", {User, Params}));
  table.add(async_row<&assistant_check>("assistant.check", {User}));
  table.add(async_row<&assistant_balance>("assistant.balance", {User}));
  table.add(async_row<&assistant_models>("assistant.models", {User}));
  table.add(async_row<&assistant_detect_cli>("assistant.detectCli", {}));
}

}  // namespace quorl::engine
