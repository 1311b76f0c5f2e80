// The assistant's calls to outside services: assistant.ask, check, balance and models (an
// AI gateway or a command-line tool, as the user's stored settings choose) and
// assistant.detectCli. The settings are read once, on the store's thread, before the
// wait; the work is the assistant area's, with the core's limits, its pool for blocking
// work and where the outside world is (the core's assistant::Reach, which tests point at
// stand-ins).
#include <memory>
#include <utility>

#include "assistant/assistant.hpp"
#include "assistant/settings.hpp"
#include "engine/methods.hpp"
#include "assistant/assistant.hpp"
#include "records/inputs.hpp"
#include "store/store.hpp"

namespace quorl::engine::assistant {

namespace {

namespace asio = boost::asio;

// The call's own copy of the outside world. libcurl's blocking work goes to the core's
// pool, whose jobs hold neither the pool nor the core.
quorl::assistant::Outside outside_of(Call& call) {
  quorl::assistant::Outside o;
  o.reach = call.core().part<quorl::assistant::Reach>();
  o.limits = call.core().limits();
  o.offload = call.core().offload();
  return o;
}

asio::awaitable<Result<model::AssistantConfig>> settings_of(Call& call) {
  auto loading = call.core().on_store([&] { return quorl::assistant::Settings(call.store().database()).config(call.user->id); });
  co_return co_await std::move(loading);
}

asio::awaitable<Reply> ask(Call& call) {
  auto loading = settings_of(call);
  auto config = co_await std::move(loading);
  QCO_CHECK(config);
  auto outside = outside_of(call);
  auto asking = quorl::assistant::ask(std::move(*config), std::move(call.rec<model::AssistantAsk>()), std::move(outside));
  co_return co_await std::move(asking);
}

asio::awaitable<Reply> check(Call& call) {
  auto loading = settings_of(call);
  auto config = co_await std::move(loading);
  QCO_CHECK(config);
  auto outside = outside_of(call);
  auto checking = quorl::assistant::check(std::move(*config), std::move(outside));
  co_return co_await std::move(checking);
}

asio::awaitable<Reply> balance(Call& call) {
  auto loading = settings_of(call);
  auto config = co_await std::move(loading);
  QCO_CHECK(config);
  auto outside = outside_of(call);
  auto asking = quorl::assistant::balance(std::move(*config), std::move(outside));
  co_return co_await std::move(asking);
}

asio::awaitable<Reply> models(Call& call) {
  auto loading = settings_of(call);
  auto config = co_await std::move(loading);
  QCO_CHECK(config);
  auto outside = outside_of(call);
  auto listing = quorl::assistant::models(std::move(*config), std::move(outside));
  co_return co_await std::move(listing);
}

asio::awaitable<Reply> detect_cli(Call& call) {
  auto outside = outside_of(call);
  auto detecting = quorl::assistant::detect_cli(std::move(outside));
  co_return co_await std::move(detecting);
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<model::AssistantAsk, &ask>("assistant.ask", {User, Params}));
  table.add(async_row<&check>("assistant.check", {User}));
  table.add(async_row<&balance>("assistant.balance", {User}));
  table.add(async_row<&models>("assistant.models", {User}));
  table.add(async_row<&detect_cli>("assistant.detectCli", {}));
}

}  // namespace quorl::engine::assistant
