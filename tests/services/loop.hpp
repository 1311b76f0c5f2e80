/*
 * Lets a test call a coroutine like an ordinary function: run() drives the io_context on the
 * calling thread until it is out of work, then returns the value or rethrows the failure, while
 * offloaded work goes to a separate two-thread pool.
 */
#pragma once
// Runs coroutines to their end on the test's thread, with a pool for blocking work as the
// engine has one.
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "outside/http.hpp"

namespace quorl::testing {

class Loop {
 public:
  ~Loop() { pool_.join(); }

  outside::Offload offload() {
    return [this](std::function<void()> work) { boost::asio::post(pool_, std::move(work)); };
  }

  outside::HttpOptions http(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    outside::HttpOptions o;
    o.limit = limit;
    o.offload = offload();
    return o;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io_, std::move(op), [&](std::exception_ptr e, T value) {
      if (e) failure = e;
      else out.emplace(std::move(value));
    });
    // A context that has run out of work stays stopped, so without this a second run() would
    // return at once with no value set.
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
};

}  // namespace quorl::testing
