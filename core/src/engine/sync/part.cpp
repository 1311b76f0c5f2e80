#include "engine/sync/part.hpp"

#include <optional>
#include <utility>

#include "engine/conn.hpp"
#include "store/store.hpp"
#include "task/group.hpp"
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
  task::Group& running() { return running_; }

 private:
  mutable std::mutex lock_;
  Starter starter_;
  std::optional<boost::asio::any_io_executor> loop_;
  task::Group running_;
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
  slot.running().spawn(*loop, run(conn->shared_core(), scope), "automatic sync");
}

}  // namespace

quorl::sync::Context context(std::shared_ptr<Core> core) {
  quorl::sync::Context out;
  out.store = core->shared_store();
  out.http.limit = core->limits().http;
  out.http.offload = core->offload();
  out.run_store = [core = std::move(core)](std::function<void()> work) { return core->run_store(std::move(work)); };
  return out;
}

void set_starter(const Core& core, Starter starter) { core.part<StarterSlot>().set(std::move(starter)); }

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
