#pragma once
// The one engine object of the process: the store, whether the core runs on the user's
// own machine, the local user of a desktop core, the time limits, the pools that keep
// blocking work off the loop, and the parts that areas keep for the whole process (the
// running tunnel, the publication of this machine, the starter of background sync).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "engine/parts.hpp"
#include "engine/types.hpp"
#include "task/limits.hpp"
#include "task/pool.hpp"
#include "util/error.hpp"

namespace quorl::ssh {
class Connections;
}

namespace quorl::engine {

class LoginGuard;

class Core {
 public:
  // Opens the store in `data_dir`; with `ensure_user` makes sure the local user exists and
  // keeps it. Errors of the store travel unchanged.
  static Result<std::shared_ptr<Core>> open(const std::filesystem::path& data_dir, bool local, bool ensure_user);

  Core(std::shared_ptr<store::Store> store, std::filesystem::path data_dir, bool local,
       std::optional<User> local_user);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  store::Store& store() const { return *store_; }
  const std::shared_ptr<store::Store>& shared_store() const { return store_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  bool local() const { return local_; }
  const std::optional<User>& local_user() const { return local_user_; }

  // Every time limit the engine applies; set once before the core is shared (tests
  // shorten them).
  const task::Limits& limits() const { return limits_; }
  void set_limits(const task::Limits& limits) { limits_ = limits; }

  // Runs `work` on the pool kept for blocking work (password hashing, file and HTTP calls),
  // so the loop's threads stay free; the caller resumes on its own executor afterwards.
  // An exception of `work` reaches the caller.
  boost::asio::awaitable<void> run_blocking(std::function<void()> work);
  // The same pool for work whose end is reported another way (an HTTP transfer posts its
  // own result back): the jobs hold neither the pool nor the core, so the core's last
  // holder is never one of the pool's threads.
  task::Pool::Post offload() const { return task::Pool::poster(blocking_); }

  // Runs `work` on the store's one thread, the same way. Store work never runs on the
  // loop's threads: a history record with its disk sync takes milliseconds, and imports,
  // sync and searches take longer, which would stall every terminal's output.
  boost::asio::awaitable<void> run_store(std::function<void()> work);
  // The result of `work` run on the store's thread.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> on_store(F work) {
    std::optional<std::invoke_result_t<F&>> out;
    auto working = run_store([&] { out.emplace(work()); });
    co_await std::move(working);
    co_return std::move(*out);
  }

  // Serialises the first-user creation of auth.bootstrap.
  std::mutex& bootstrap_lock() { return bootstrap_; }

  // The server's login guard (may be null); set once before the core is shared.
  void set_login_guard(std::shared_ptr<LoginGuard> guard) { login_guard_ = std::move(guard); }
  LoginGuard* login_guard() const { return login_guard_.get(); }

  // Every SSH connection dialled for this core, so that the server can end them before its
  // loops go (Engine::end_connections).
  const std::shared_ptr<ssh::Connections>& connections() const { return connections_; }

  // The process-wide part of an area (engine/parts.hpp).
  template <class P>
  P& part() const {
    return parts_.get<P>();
  }

 private:
  std::shared_ptr<store::Store> store_;
  std::filesystem::path data_dir_;
  bool local_;
  std::optional<User> local_user_;
  task::Limits limits_;
  std::mutex bootstrap_;
  std::shared_ptr<LoginGuard> login_guard_;
  std::shared_ptr<task::Pool> blocking_;
  std::unique_ptr<task::Pool> store_thread_;
  std::shared_ptr<ssh::Connections> connections_;
  mutable Parts parts_;
};

}  // namespace quorl::engine
