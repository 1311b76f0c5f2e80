/*
 * Starts and stops the single publication a core holds. publish_now gathers the account, the
 * device id and the loop, spawns the link task and puts its handle into the Slot; unpublish takes
 * the handle out again. The `online` flag is shared by the handle and the running task, so look
 * can report the link without asking the task. set_loop has to run before publish_now, which fails
 * without a loop.
 */
#include "engine/publish/publish.hpp"

#include <utility>

#include "publish/link.hpp"
#include "store/store.hpp"
#include "sync/settings.hpp"
#include "task/group.hpp"

namespace quorl::engine::publish {

namespace {

namespace asio = boost::asio;
using quorl::publish::about_here;
using quorl::publish::Setup;
using quorl::publish::stand;

// What outlives one publication. `lock` guards `loop` only; `ssh_port` is atomic and read without
// it. The same `bridges` group goes into each new Setup, so replacing a publication does not end
// the relayed connections.
struct LoopSlot {
  std::mutex lock;
  std::optional<asio::any_io_executor> loop;
  std::atomic<std::uint16_t> ssh_port{22};
  // Every relayed SSH connection of the process; they end with the core at the latest.
  std::shared_ptr<task::Group> bridges = std::make_shared<task::Group>();
};

}  // namespace

bool Slot::publishing() const {
  std::lock_guard lock(lock_);
  return handle_.has_value();
}

Slot::Look Slot::look() const {
  std::lock_guard lock(lock_);
  if (!handle_) return {};
  return {true, handle_->online && handle_->online->load()};
}

std::optional<Handle> Slot::put(Handle handle) {
  std::lock_guard lock(lock_);
  // The old handle is moved out to the caller instead of being destroyed here, because dropping it
  // stops a task and that must not happen while lock_ is held.
  return std::exchange(handle_, std::move(handle));
}

std::optional<Handle> Slot::take() {
  std::lock_guard lock(lock_);
  return std::exchange(handle_, std::nullopt);
}

const records::RecordSpec<Seen>& record_spec(std::type_identity<Seen>) {
  static const records::RecordSpec<Seen> spec{"Seen",
                                              {
                                                  records::required("id", &Seen::id),
                                                  records::required("name", &Seen::name),
                                                  records::optional("os", &Seen::os),
                                                  records::optional("login", &Seen::login),
                                                  records::optional("since", &Seen::since),
                                              }};
  return spec;
}

Result<std::vector<Seen>> read_seen_list(std::string_view body) { return records::read_text<std::vector<Seen>>(body); }

void set_loop(const Core& core, asio::any_io_executor loop) {
  auto& slot = core.part<LoopSlot>();
  std::lock_guard lock(slot.lock);
  slot.loop = std::move(loop);
}

void set_ssh_port(const Core& core, std::uint16_t port) { core.part<LoopSlot>().ssh_port = port; }
std::uint16_t ssh_port(const Core& core) { return core.part<LoopSlot>().ssh_port; }

Status publish_now(const std::shared_ptr<Core>& core, const std::string& user_id, std::string_view name) {
  store::Store& store = core->store();
  auto account = QTRY(quorl::sync::Settings(store.database()).account(user_id));
  if (!account) return fail("Сначала войдите на сервер Orvanel");
  auto device = QTRY(quorl::sync::Settings(store.database()).device_id(user_id));
  std::optional<asio::any_io_executor> loop;
  auto& loop_slot = core->part<LoopSlot>();
  {
    std::lock_guard lock(loop_slot.lock);
    loop = loop_slot.loop;
  }
  if (!loop) return fail("ядро не запущено");
  // The port is copied here once, so a later set_ssh_port reaches only the next publication.
  Setup setup{account->url, account->token, device, about_here(name), ssh_port(*core),
              core->limits(), loop_slot.bridges};
  auto online = std::make_shared<std::atomic<bool>>(false);
  // Braced initialisers run left to right, so the name is copied before `setup` is moved into the
  // task; keep that order.
  Handle handle{device, setup.about.name, task::Task::spawn(*loop, stand(std::move(setup), online), "publish"),
                online};
  // The one it replaced is let go here, outside the slot's lock: its link stops.
  auto replaced = slot(*core).put(std::move(handle));
  replaced.reset();
  return {};
}

void unpublish(const Core& core) {
  auto taken = slot(core).take();
  taken.reset();
}

}  // namespace quorl::engine::publish
