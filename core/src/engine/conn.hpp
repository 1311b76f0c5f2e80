#pragma once
// One front-end channel: its signed-in user and current profile, its event sender, and
// everything long-lived that its methods open, each in a map keyed by id. Every field that
// changes has a lock of its own, held for one read, insert, removal or copy: never across
// a wait, never two at once. What leaves a map leaves as a new shared reference.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/channel.hpp"
#include "engine/core.hpp"
#include "engine/types.hpp"
#include "json/json.hpp"
#include "rpc/params_vpn.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::ssh {
class SftpEndpoint;
class Client;
class Progress;
}  // namespace quorl::ssh

namespace quorl::engine {

// One open terminal of the channel: the local terminal or an SSH shell. Input and resize
// only queue a command for the terminal's task and never wait.
class Shell {
 public:
  virtual ~Shell() = default;
  // "оболочка уже закрыта" (local) or "сессия уже закрыта" (SSH) once the task has ended.
  virtual Status input(std::string bytes) = 0;
  virtual Status resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // The host the shell runs on; none for the local terminal.
  virtual std::optional<std::string> host_id() const = 0;
};

// A user name and password for one dialling attempt: they stand in for the host's stored
// login (and make it a password login) for that attempt only and are never stored.
struct OneOffLogin {
  std::string username;
  Secret password;
};

// Counters of a running port forward, read without a lock.
struct ForwardStats {
  std::uint64_t served = 0;  // connections whose channel opened
  std::uint64_t bytes = 0;   // bytes copied both ways
  std::uint32_t live = 0;    // connections open now
};

// One running port forward of the channel. Dropping the last reference stops it.
class RunningForward {
 public:
  virtual ~RunningForward() = default;
  virtual ForwardStats stats() const = 0;
  virtual std::optional<std::string> error() const = 0;
};

// One end of a transfer: a path on this machine (no session) or in an SFTP session.
struct TransferSide {
  std::optional<std::string> session_id;
  std::string path;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // The user starts as a copy of the core's local user (or none), the profile as "default".
  static std::shared_ptr<Conn> create(std::shared_ptr<Core> core, EventSink events);
  Conn(std::shared_ptr<Core> core, EventSink events);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Core& core() const { return *core_; }
  const std::shared_ptr<Core>& shared_core() const { return core_; }
  // The channel's event sender; tasks the channel starts keep a copy of it, not the Conn.
  const EventSink& events() const { return events_; }

  // User and profile.
  Result<User> require_user() const;  // "Нужно войти"
  Result<Scope> scope() const;         // "Нужно войти"
  Scope scope_for(const User& user) const;  // that user with the current profile
  std::optional<User> user() const;
  void set_user(User user);
  std::string profile() const;
  void set_profile(std::string profile_id);
  // True exactly once per channel: the first caller restores the stored last profile.
  bool claim_profile_restore();

  // Terminals.
  void add_shell(std::string session_id, std::shared_ptr<Shell> shell);
  std::shared_ptr<Shell> remove_shell(const std::string& session_id);
  Status shell_input(const std::string& session_id, std::string bytes);  // "сессия закрыта"
  Status shell_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows);
  Result<std::string> shell_host(const std::string& session_id) const;  // "local" for the local one
  // The SSH connection behind a terminal (terminals.cpp): "сессия закрыта" for an unknown
  // id, "это оболочка своей машины, сервера за ней нет" for the local terminal, "сессия уже
  // закрыта" once the shell has ended (its connection is gone with it).
  Result<std::shared_ptr<ssh::Client>> remote_shell(const std::string& session_id) const;

  // An authenticated SSH connection to a stored host of the current profile (dial.cpp):
  // "Нужно войти" without a user; the route's errors unchanged, a refused login keeps its
  // AuthFailed kind. Stages go to `progress`; success marks the host as used.
  boost::asio::awaitable<Result<std::shared_ptr<ssh::Client>>> dial(std::string host_id, ssh::Progress progress,
                                                                    std::optional<OneOffLogin> login = std::nullopt);

  // SFTP sessions.
  void add_endpoint(std::string session_id, std::shared_ptr<ssh::SftpEndpoint> endpoint);
  std::shared_ptr<ssh::SftpEndpoint> remove_endpoint(const std::string& session_id);
  Result<std::shared_ptr<ssh::SftpEndpoint>> endpoint(const std::string& session_id) const;  // "sftp-сессия закрыта"
  // Nothing (null) for this machine, else the end's SFTP session.
  Result<std::shared_ptr<ssh::SftpEndpoint>> side_of(const TransferSide& side) const;

  // Running transfers: their cancel flags.
  void add_transfer(std::string transfer_id, std::shared_ptr<std::atomic<bool>> cancel);
  std::shared_ptr<std::atomic<bool>> transfer(const std::string& transfer_id) const;
  void remove_transfer(const std::string& transfer_id);

  // Running forwards.
  void add_forward(std::string rule_id, std::shared_ptr<RunningForward> forward);
  std::shared_ptr<RunningForward> forward(const std::string& rule_id) const;
  // Stops the forward of that rule if one runs here (it ends when its last holder lets go).
  void stop_forward(const std::string& rule_id);
  void stop_forwards();
  // The stored rule with its live state on this channel, as its reply form.
  json::Value forward_state(const ForwardRule& rule) const;
  json::Value forward_states(const std::vector<ForwardRule>& rules) const;

  // Parsed host lists waiting for import.
  void put_batch(std::string batch_id, std::vector<HostInput> hosts);
  std::optional<std::vector<HostInput>> batch(const std::string& batch_id) const;

  // The running tunnel as the front end sees it: null, or {httpPort, port, ruleId, server, system}.
  json::Value tunnel_state() const;
  // The stored OpenRouter / ProxyLine key of the signed-in user.
  Result<Secret> assistant_key() const;
  Result<Secret> proxyline_key() const;
  // The saved credentials of a system VPN service: those of the first saved setting of
  // kind vpn with exactly that name; three empty texts when there is none.
  Result<rpc::Creds> saved_creds(std::string_view service) const;
  // After a host change: starts the profile's background sync when the profile is a
  // server profile or the user turned automatic sync on. Never fails.
  static void maybe_auto_sync(const std::shared_ptr<Conn>& conn, const Scope& scope);

 private:
  std::shared_ptr<Core> core_;
  EventSink events_;

  mutable std::mutex user_lock_;
  std::optional<User> user_;
  mutable std::mutex profile_lock_;
  std::string profile_ = "default";
  std::atomic<bool> profile_restored_{false};

  mutable std::mutex shells_lock_;
  std::map<std::string, std::shared_ptr<Shell>> shells_;
  mutable std::mutex endpoints_lock_;
  std::map<std::string, std::shared_ptr<ssh::SftpEndpoint>> endpoints_;
  mutable std::mutex transfers_lock_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> transfers_;
  mutable std::mutex forwards_lock_;
  std::map<std::string, std::shared_ptr<RunningForward>> forwards_;
  mutable std::mutex batches_lock_;
  std::map<std::string, std::vector<HostInput>> batches_;
};

// The text of the parameters' key "id"; "не указан идентификатор" unless the parameters
// are an object whose "id" is a text. The parameters are left as they are.
Result<std::string> take_id(const json::Value& params);

}  // namespace quorl::engine
