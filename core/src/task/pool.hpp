#pragma once
// Threads for blocking work (password hashing, file and HTTP calls, the store's writes),
// so the loop's threads stay free. A job on the pool is owned by the pool: it runs to its
// end (a job that must stop early watches a flag of its own, as an HTTP transfer does) and
// dropping the pool waits for every job. Whoever needs a job's end awaits run(); work
// whose end is reported some other way is handed over through a poster.
//
//   co_await pool.run([&] { digest = hash(password); });   // resumes on the caller's executor
//   options.offload = task::Pool::poster(weak_pool);        // the HTTP client posts itself
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorl::task {

class Pool {
 public:
  explicit Pool(unsigned threads);
  ~Pool();  // waits for every job
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `work` on the pool; the caller resumes on its own executor afterwards. An
  // exception of `work` reaches the caller.
  boost::asio::awaitable<void> run(std::function<void()> work);

  // Hands `job` to the pool; nobody waits for it. An exception that ends it is logged.
  void post(std::function<void()> job);

  // A callable that posts jobs to `pool` without keeping it: a job handed over once the
  // pool is gone is dropped unrun. The jobs never hold the pool, so its last holder (who
  // waits for the threads) is never one of its own threads.
  using Post = std::function<void(std::function<void()>)>;
  static Post poster(std::weak_ptr<Pool> pool);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::task
