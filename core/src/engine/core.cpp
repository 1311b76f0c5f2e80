/*
 * Opens the store, builds the engine object around it, and passes blocking work to a pool of
 * several threads and store work to a pool of one.
 */
#include "engine/core.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "ssh/client.hpp"
#include "store/store.hpp"

namespace quorl::engine {

namespace {

// hardware_concurrency() may return 0 when the count is unknown; the bounds turn 0 into 2, keep 6
// and cut 16 to 8.
unsigned blocking_threads() { return std::max(2u, std::min(8u, std::thread::hardware_concurrency())); }

}  // namespace

Result<std::shared_ptr<Core>> Core::open(const std::filesystem::path& data_dir, bool local, bool ensure_user) {
  auto store = QTRY(store::Store::open(data_dir));
  std::optional<User> user;
  // Without ensure_user this stays empty, and new channels start with no user.
  if (ensure_user) user = QTRY(store->users().ensure_local());
  return std::make_shared<Core>(std::move(store), data_dir, local, std::move(user));
}

Core::Core(std::shared_ptr<store::Store> store, std::filesystem::path data_dir, bool local,
           std::optional<User> local_user)
    : store_(std::move(store)),
      data_dir_(std::move(data_dir)),
      local_(local),
      local_user_(std::move(local_user)),
      blocking_(std::make_shared<task::Pool>(blocking_threads())),
      // One thread for the store's work: the store serialises its work behind one lock
      // anyway, so more threads would only wait there.
      store_thread_(std::make_unique<task::Pool>(1)),
      connections_(std::make_shared<ssh::Connections>()) {}

Core::~Core() = default;

boost::asio::awaitable<void> Core::run_blocking(std::function<void()> work) {
  return blocking_->run(std::move(work));
}

boost::asio::awaitable<void> Core::run_store(std::function<void()> work) {
  // Jobs run one at a time here, so a job that blocks waiting for another store job would never
  // finish.
  return store_thread_->run(std::move(work));
}

}  // namespace quorl::engine
