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

Result<std::shared_ptr<Core>> Core::open(const std::filesystem::path& data_dir, bool local, bool ensure_user) {
  auto store = QTRY(store::Store::open(data_dir));
  std::optional<User> user;
  if (ensure_user) user = QTRY(store->ensure_local_user());
  return std::make_shared<Core>(std::move(store), data_dir, local, std::move(user));
}

Core::Core(std::shared_ptr<store::Store> store, std::filesystem::path data_dir, bool local,
           std::optional<User> local_user)
    : store_(std::move(store)),
      data_dir_(std::move(data_dir)),
      local_(local),
      local_user_(std::move(local_user)),
      blocking_(std::make_unique<BlockingPool>()) {}

Core::~Core() = default;

boost::asio::awaitable<void> Core::run_blocking(std::function<void()> work) {
  co_await boost::asio::co_spawn(
      blocking_->pool(),
      [work = std::move(work)]() -> boost::asio::awaitable<void> {
        work();
        co_return;
      },
      boost::asio::use_awaitable);
}

}  // namespace quorl::engine
