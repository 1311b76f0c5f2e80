#pragma once
// Loopback traffic for the benchmarks: plain blocking sockets and a thread per connection,
// so the peers that a benchmark measures against are never slowed by our own code.
//
//   Sink            reads and drops everything; with a size, a source that sends first
//   push            many clients at once through whatever opens their connections
//   DelayRelay      a TCP relay that holds every byte a while in each direction
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorl::bench {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port the system chooses (written to `port`).
int listen_loopback(int& port, int backlog = 1024);
// A connection to 127.0.0.1:port, Nagle left on; -1 when it is refused.
int connect_loopback(int port);
// Whether something accepts on 127.0.0.1:port within about five seconds.
bool wait_port(int port);

// Reads and drops everything on every connection and closes at the client's end; or, as a
// source, first sends `send` bytes on every connection and ends its sending.
class Sink {
 public:
  explicit Sink(std::uint64_t send = 0);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();
  int port() const { return port_; }
  // Bytes read from all connections so far.
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  std::uint64_t send_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

// Opens one client's connection to the far end (directly, or through a proxy's greeting):
// a connected descriptor, or -1.
using Open = std::function<int()>;

struct PushLoad {
  int connections = 1;
  std::uint64_t each = 0;    // sent by each client
  std::uint64_t expect = 0;  // received by each client before the far end closes
  // A client that sends nothing still ends its sending. Off for peers that end a whole
  // connection at the first end of stream from either side.
  bool end_idle_sending = true;
};

// `load.connections` clients at once: each opens its connection, sends `each` bytes, ends
// its sending and reads until the far end closes. Seconds, or -1 when a connection failed
// or a client received other than `expect` bytes.
double push(const Open& open, const PushLoad& load);

// A TCP relay to 127.0.0.1:target that delivers every byte `delay` after it arrived, each
// way: a link with a round trip of twice `delay` and no limit of its own on bytes in flight.
class DelayRelay {
 public:
  DelayRelay(int target, std::chrono::milliseconds delay);
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;
  ~DelayRelay();
  int port() const { return port_; }

 private:
  struct Link;
  int target_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace quorl::bench
