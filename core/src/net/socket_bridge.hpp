#pragma once
// Lets a library that only speaks to a socket descriptor run over any Duplex: the stream is
// joined to one end of a socket pair by a pump of two coroutines (one task), and the other
// end is handed out. Bytes written to the descriptor go to the stream, bytes read from the stream
// come out of the descriptor. When the descriptor's holder closes it, the stream is closed;
// when the stream ends, the descriptor reads end-of-file.
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "net/duplex.hpp"
#include "task/task.hpp"

namespace quorl::net {

class SocketBridge {
 public:
  struct Pump;
  SocketBridge(std::shared_ptr<Pump> pump, task::Task pumping);
  ~SocketBridge();  // stops the pump, which closes the stream and its end of the pair
  SocketBridge(const SocketBridge&) = delete;
  SocketBridge& operator=(const SocketBridge&) = delete;

  // The stream's own failure (a read or a write on it) that ended the bridge, if one did.
  // The descriptor's holder sees only its end closed, and a library then reports a
  // disconnection of its own; this is the reason behind it. Safe from any thread.
  std::optional<Error> stream_failure() const;

 private:
  std::shared_ptr<Pump> pump_;  // read for the stream's failure only
  task::Task pumping_;
};

struct BridgedFd {
  int fd = -1;  // owned by the caller from now on
  std::unique_ptr<SocketBridge> bridge;
};

// Starts the pump on `executor` (its work is serialised on a strand of it, the task's own).
Result<BridgedFd> bridge_to_fd(boost::asio::any_io_executor executor, DuplexPtr stream);

}  // namespace quorl::net
