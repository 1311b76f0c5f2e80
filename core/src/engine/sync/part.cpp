#include "engine/sync/part.hpp"

#include <map>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "engine/conn.hpp"
#include "store/store.hpp"
#include "task/group.hpp"
#include "task/turn.hpp"
#include "util/log.hpp"

namespace quorl::engine::sync {

namespace {

constexpr std::string_view kTarget = "quorl_core::engine";

// The Core's part: the installed starter, the loop of the default one and the syncs it
// started, owned as tasks of one group (cancelling it stops them). A running sync holds
// the core, so the core never goes before its syncs have ended.
class StarterSlot {
 public:
  void set(Starter starter) {
    std::lock_guard lock(lock_);
    starter_ = std::move(starter);
  }
  Starter get() const {
    std::lock_guard lock(lock_);
    return starter_;
  }
  void set_loop(boost::asio::any_io_executor loop) {
    std::lock_guard lock(lock_);
    loop_ = std::move(loop);
  }
  std::optional<boost::asio::any_io_executor> loop() const {
    std::lock_guard lock(lock_);
    return loop_;
  }
  void set_clock(Clock clock) {
    std::lock_guard lock(clock_lock_);
    clock_ = std::move(clock);
  }
  Clock clock() const {
    std::lock_guard lock(clock_lock_);
    return clock_;
  }
  task::Group& running() { return running_; }

  // The profile's line of syncs, made on first use on the loop (or, before there is one,
  // on `fallback`). One per profile this process has synced: a handful.
  task::Turn turn(const Scope& scope, const boost::asio::any_io_executor& fallback) {
    auto executor = loop().value_or(fallback);
    std::lock_guard lock(turns_lock_);
    auto key = scope.user_id + '\n' + scope.profile_id;
    auto it = turns_.find(key);
    if (it == turns_.end()) it = turns_.emplace(std::move(key), task::Turn(executor)).first;
    return it->second;
  }

 private:
  mutable std::mutex lock_;
  Starter starter_;
  std::optional<boost::asio::any_io_executor> loop_;
  task::Group running_;
  mutable std::mutex clock_lock_;
  Clock clock_;
  std::mutex turns_lock_;
  std::map<std::string, task::Turn> turns_;
};

// The task holds the core, not the channel: the sync may outlive the request and the
// channel that started it. Its failure is only logged (texts carry no token).
boost::asio::awaitable<void> run(std::shared_ptr<Core> core, Scope scope) {
  auto syncing = quorl::sync::pull_then_push(context(core), scope);
  Result<json::Value> done = co_await std::move(syncing);
  if (!done) QLOG_INFO(kTarget, "автоматическая синхронизация не удалась: {}", done.error().text());
}

void start_default(const std::shared_ptr<Conn>& conn, const Scope& scope) {
  auto& slot = conn->core().part<StarterSlot>();
  auto loop = slot.loop();
  if (!loop) return;
  slot.turn(scope, *loop).follow(slot.running(), [core = conn->shared_core(), scope] { return run(core, scope); },
                                 "automatic sync");
}

}  // namespace

quorl::sync::Context context(std::shared_ptr<Core> core) {
  quorl::sync::Context out;
  out.store = core->shared_store();
  out.http.limit = core->limits().http;
  out.http.offload = core->offload();
  out.clock = core->part<StarterSlot>().clock();
  out.run_store = [core = std::move(core)](std::function<void()> work) { return core->run_store(std::move(work)); };
  return out;
}

boost::asio::awaitable<Result<json::Value>> in_turn(
    std::shared_ptr<Core> core, Scope scope, std::function<boost::asio::awaitable<Result<json::Value>>()> work) {
  auto here = co_await boost::asio::this_coro::executor;
  const task::Turn turn = core->part<StarterSlot>().turn(scope, here);
  std::optional<Result<json::Value>> out;
  auto taking = turn.take([&]() -> boost::asio::awaitable<void> { out.emplace(co_await work()); });
  co_await std::move(taking);
  if (!out) co_return fail("синхронизация отменена");
  co_return std::move(*out);
}

void set_starter(const Core& core, Starter starter) { core.part<StarterSlot>().set(std::move(starter)); }

void set_clock(const Core& core, Clock clock) { core.part<StarterSlot>().set_clock(std::move(clock)); }

void set_loop(const Core& core, boost::asio::any_io_executor loop) { core.part<StarterSlot>().set_loop(std::move(loop)); }

void after_host_change(const std::shared_ptr<Conn>& conn, const Scope& scope) {
  if (!quorl::sync::follows_host_changes(conn->core().store(), scope)) return;
  if (auto start = conn->core().part<StarterSlot>().get()) {
    start(conn, scope);
    return;
  }
  start_default(conn, scope);
}

}  // namespace quorl::engine::sync
