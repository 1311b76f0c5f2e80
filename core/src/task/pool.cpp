#include "task/pool.hpp"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "task/task.hpp"
#include "util/log.hpp"

namespace quorl::task {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "quorl_core::task";

asio::awaitable<void> run_work(std::function<void()> work) {
  work();
  co_return;
}

}  // namespace

struct Pool::Impl {
  explicit Impl(unsigned threads) : pool(threads) {}
  asio::thread_pool pool;
};

Pool::Pool(unsigned threads) : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {}

Pool::~Pool() { impl_->pool.join(); }

// The awaitables are named before they are awaited: g++ 12 destroys a non-trivial
// temporary inside a co_await expression twice.
asio::awaitable<void> Pool::run(std::function<void()> work) {
  auto running = on(impl_->pool.get_executor(), run_work(std::move(work)));
  co_await std::move(running);
}

void Pool::post(std::function<void()> job) {
  // An exception leaving a pool thread would end the process; a posted job has nobody to
  // hand it to, so it is said in the log.
  asio::post(impl_->pool, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      QLOG_WARN(kTarget, "работа в пуле упала: {}", e.what());
    } catch (...) {
      QLOG_WARN(kTarget, "работа в пуле упала: неизвестное исключение");
    }
  });
}

Pool::Post Pool::poster(std::weak_ptr<Pool> pool) {
  return [pool = std::move(pool)](std::function<void()> job) {
    if (auto held = pool.lock()) held->post(std::move(job));
  };
}

}  // namespace quorl::task
