#pragma once
// Opening an authenticated SSH connection to one stored host, and its shared handle.
//
// Every connection has a thread of its own that owns the libssh session; the handle
// reaches it through a queue. The connection ends when the last ClientHandle goes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "records/hosts.hpp"
#include "ssh/progress.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::net {
class SocketBridge;
}

namespace quorl::ssh {

namespace detail {
class Actor;
}

// The connection's limits are the system's one record (connect, handshake, keepalive, exec).
using task::Limits;

// Trust on first use: given the stored host's id and the server key's fingerprint
// ("SHA256:..."), answers whether to go on (the store keeps the first fingerprint seen per
// host id and compares later ones byte for byte). Runs on the connection's thread before
// any credential is sent.
using HostKeyCheck = std::function<Result<bool>(const std::string& host_id, const std::string& fingerprint)>;

// A route through an upstream: its label for the progress line, and the opener of a byte
// stream to the host's hostname (as stored) and port.
struct Via {
  std::string label;
  std::function<boost::asio::awaitable<Result<net::DuplexPtr>>()> open;
};

// The connections one owner made, so that it can end them all at once. A connection's
// thread delivers its answers into the loops of whoever waits on it, and a wait it holds
// keeps that waiter (and with it the connection) alive: an owner about to let its loops go
// ends its connections first, or their threads would wake into freed loops.
class Connections {
 public:
  // From the moment the connection's thread runs; one made after end_all() ends at once.
  void add(const std::shared_ptr<detail::Actor>& actor);
  // Cuts every connection still standing and waits for its thread. What waited on them is
  // failed into its loop, where it stays until that loop runs or goes.
  void end_all();

 private:
  std::mutex mu_;  // guards both below
  std::vector<std::weak_ptr<detail::Actor>> actors_;
  bool ended_ = false;
};

struct ConnectOptions {
  HostKeyCheck check_host_key;
  Progress progress;
  Limits limits;
  // Where the connection is counted, if anywhere.
  std::shared_ptr<Connections> connections;
};

class Client {
 public:
  Client(std::shared_ptr<detail::Actor> actor, std::unique_ptr<net::SocketBridge> bridge, std::string host_id);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& host_id() const { return host_id_; }
  const Limits& limits() const;
  // Whether the connection still stands (not dropped by the server or by keepalive).
  boost::asio::awaitable<bool> is_alive() const;

  const std::shared_ptr<detail::Actor>& actor() const { return actor_; }

 private:
  std::shared_ptr<detail::Actor> actor_;
  std::unique_ptr<net::SocketBridge> bridge_;
  std::string host_id_;
};

using ClientHandle = std::shared_ptr<Client>;

// Connects directly (resolver, TCP to each address in turn, no-delay) or through `via`,
// then runs the handshake and the host-key check, all within `limits.connect` (the step
// under way when it passes is cancelled and its socket closed); then logs
// in with the host's one method. Progress: "соединяюсь с {}:{}" or "через {} к {}:{}",
// "ключ сервера принят", "вход {}", "сервер пустил".
// Errors: "{}:{} не ответил за {} секунд"; "не удалось подключиться к {}:{}" over the
// cause; a login failure unchanged (kind AuthFailed for every refusal).
boost::asio::awaitable<Result<ClientHandle>> connect(model::Host host, model::HostSecrets secrets,
                                                     std::optional<Via> via, ConnectOptions options);

// The same over a stream the caller opened (`limits.handshake` covers the handshake only).
// Errors: "«{}» не ответил за {} секунд", "не удалось подключиться к «{}»" (display name).
boost::asio::awaitable<Result<ClientHandle>> connect_stream(net::DuplexPtr stream, model::Host host,
                                                            model::HostSecrets secrets, ConnectOptions options);

// The login alone, on a handle whose handshake has finished (connect calls it).
boost::asio::awaitable<Status> authenticate(ClientHandle client, model::Host host, model::HostSecrets secrets);

// "по паролю", "по ключу {path}", "по ключу", "через ssh-агент".
std::string auth_label(const model::Host& host);

inline Error auth_failed(std::string message) { return Error::auth_failed(std::move(message)); }

}  // namespace quorl::ssh
