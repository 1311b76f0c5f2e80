#include "engine/core.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "store/store.hpp"

namespace quorl::engine {

class BlockingPool {
 public:
  BlockingPool() : pool_(std::max(2u, std::min(8u, std::thread::hardware_concurrency()))) {}
  ~BlockingPool() { pool_.join(); }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::thread_pool pool_;
};

// One thread for the store's work: the store serialises its work behind one lock anyway,
// so more threads would only wait there.
class StoreThread {
 public:
  StoreThread() : pool_(1) {}
  ~StoreThread() { pool_.join(); }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::thread_pool pool_;
};

namespace {

boost::asio::awaitable<void> run_work(std::function<void()> work) {
  work();
  co_return;
}

// The awaitables are named before they are awaited: g++ 12 destroys a non-trivial
// temporary inside a co_await expression twice.
boost::asio::awaitable<void> run_on(boost::asio::thread_pool& pool, std::function<void()> work) {
  auto running = boost::asio::co_spawn(pool, run_work(std::move(work)), boost::asio::use_awaitable);
  co_await std::move(running);
}

}  // namespace

Result<std::shared_ptr<Core>> Core::open(const std::filesystem::path& data_dir, bool local, bool ensure_user) {
  auto store = QTRY(store::Store::open(data_dir));
  std::optional<User> user;
  if (ensure_user) user = QTRY(store->users().ensure_local());
  return std::make_shared<Core>(std::move(store), data_dir, local, std::move(user));
}

Core::Core(std::shared_ptr<store::Store> store, std::filesystem::path data_dir, bool local,
           std::optional<User> local_user)
    : store_(std::move(store)),
      data_dir_(std::move(data_dir)),
      local_(local),
      local_user_(std::move(local_user)),
      blocking_(std::make_unique<BlockingPool>()),
      store_thread_(std::make_unique<StoreThread>()) {}

Core::~Core() = default;

boost::asio::awaitable<void> Core::run_blocking(std::function<void()> work) {
  return run_on(blocking_->pool(), std::move(work));
}

boost::asio::awaitable<void> Core::run_store(std::function<void()> work) {
  return run_on(store_thread_->pool(), std::move(work));
}

}  // namespace quorl::engine
