#pragma once
// The one engine object of the process: the store, whether the core runs on the user's
// own machine, the local user of a desktop core, and the two things that belong to the
// process rather than to one channel (the running tunnel, the publication of this machine).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/types.hpp"
#include "util/error.hpp"

namespace quorl::relay {
class Upstream;
class Tunnel;
}  // namespace quorl::relay

namespace quorl::engine {

class Conn;
class LoginGuard;
class BlockingPool;

// The occupant of the tunnel slot. Filled by the tunnel methods.
struct RunningTunnel {
  std::string rule_id;                      // the saved network setting it serves
  std::shared_ptr<relay::Tunnel> tunnel;    // its listeners; letting go stops them
  std::optional<std::string> system;        // network service whose system proxy points here
  std::shared_ptr<relay::Upstream> upstream;
  std::string server;                       // the upstream's label
  std::uint16_t port = 0;                   // SOCKS5 listener on 127.0.0.1
  std::uint16_t http_port = 0;              // HTTP listener on 127.0.0.1
};

// The running publication of this machine. Filled by the publishing methods.
struct PublishHandle {
  std::string device_id;
  std::string name;
  std::shared_ptr<void> task;  // the publishing task; letting go stops it
  std::shared_ptr<std::atomic<bool>> online;
};

// Starts the background sync of a profile after a host change; installed by the sync code.
// Empty until then, and a host change starts nothing.
using AutoSyncStarter = std::function<void(std::shared_ptr<Conn> conn, Scope scope)>;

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

  // The upstream of the running tunnel, or nothing.
  std::shared_ptr<relay::Upstream> route() const;

  // The tunnel slot. Each call holds the slot's lock for one step only.
  std::optional<RunningTunnel> tunnel() const;  // a copy of the occupant
  std::optional<RunningTunnel> put_tunnel(RunningTunnel tunnel);  // gives back the one it replaced
  std::optional<RunningTunnel> take_tunnel();

  // The publishing slot, the same way.
  bool publishing() const;
  std::optional<PublishHandle> put_publishing(PublishHandle handle);
  std::optional<PublishHandle> take_publishing();

  // Runs `work` on the pool kept for blocking work (password hashing, file and HTTP calls),
  // so the loop's threads stay free; the caller resumes on its own executor afterwards.
  // An exception of `work` reaches the caller.
  boost::asio::awaitable<void> run_blocking(std::function<void()> work);

  // Serialises the first-user creation of auth.bootstrap.
  std::mutex& bootstrap_lock() { return bootstrap_; }

  // The server's login guard (may be null); set once before the core is shared.
  void set_login_guard(std::shared_ptr<LoginGuard> guard) { login_guard_ = std::move(guard); }
  LoginGuard* login_guard() const { return login_guard_.get(); }

  void set_auto_sync(AutoSyncStarter starter);
  AutoSyncStarter auto_sync() const;

 private:
  std::shared_ptr<store::Store> store_;
  std::filesystem::path data_dir_;
  bool local_;
  std::optional<User> local_user_;

  mutable std::mutex tunnel_lock_;
  std::optional<RunningTunnel> tunnel_;
  mutable std::mutex publish_lock_;
  std::optional<PublishHandle> publish_;
  std::mutex bootstrap_;
  std::shared_ptr<LoginGuard> login_guard_;
  std::unique_ptr<BlockingPool> blocking_;
  mutable std::mutex auto_sync_lock_;
  AutoSyncStarter auto_sync_;
};

}  // namespace quorl::engine
