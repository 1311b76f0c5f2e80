#pragma once
// A local port forward: a listener on the rule's address and port that carries every
// connection accepted there through its own direct-tcpip channel of one SSH connection to
// the rule's destination, as the SSH server sees it.
//
// Each connection's socket is handed to the SSH connection's own thread, which copies both
// ways itself (ssh::DirectTcpip::splice): the bytes of many connections then cost no
// hand-offs between threads. When one side ends its sending, the end is passed on and the
// other direction goes on until it ends too, so a client that half-closes still gets the
// whole reply; an error on either side ends the connection at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "forwards/stats.hpp"
#include "records/model.hpp"
#include "ssh/client.hpp"
#include "task/task.hpp"
#include "util/error.hpp"

namespace quorl::forwards {

// One running forward. Dropping it stops it without waiting: the listener closes and every
// connection of the forward ends (those still opening their channel too).
class Forward {
 public:
  struct State;
  Forward(std::shared_ptr<State> state, task::Task accept);
  ~Forward();
  Forward(const Forward&) = delete;
  Forward& operator=(const Forward&) = delete;

  // Ends the accept task and returns once it has ended (the port is free again); every
  // connection of the forward has been told to end, but is not waited for.
  boost::asio::awaitable<void> stop();

  const Stats& stats() const;
  // The listener's end, when it stopped accepting on its own; else the message of the latest
  // failed channel opening, emptied by the next one that succeeds.
  std::optional<std::string> error() const;
  // False once the listener stopped accepting on its own (the error says why).
  bool accepting() const;
  // The port the listener is bound to (the system's choice when the rule asks for 0).
  std::uint16_t port() const;

 private:
  std::shared_ptr<State> state_;
  task::Task accept_;
};

// Resolves the rule's bind address with the system resolver and binds the first address
// that takes a listener (address reuse on, backlog 128), then starts accepting. Waits only
// for the name and the bind. Error: "не выходит занять {bindAddr}:{bindPort}" over the
// system's error or the resolver's ("имя узла не найдено" also for a name with no address).
boost::asio::awaitable<Result<std::unique_ptr<Forward>>> start(ssh::ClientHandle session, model::ForwardRule rule);

}  // namespace quorl::forwards
