/*
 * Provides blocking loopback peers for the benchmarks: a listener that drains or sources bytes, a
 * crowd of timed clients, and a relay that adds latency. The listeners take a port from the system
 * and run an accept loop on their own thread, which ends when the destructor shuts the listening
 * socket down. End of stream is passed on by half-closing, so one direction can finish while the
 * other still carries data. In the relay, each direction has a reader and a writer thread joined
 * by a queue of time-stamped chunks.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

namespace quorl::bench {

int listen_loopback(int& port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zeroing leaves sin_port at 0, which asks bind for a free port; getsockname then reads the
  // chosen one back into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes up to 500 attempts with 10 ms between them. Each probe is a real connection, so the peer
// sees one that opens and closes without data.
bool wait_port(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---- Sink -------------------------------------------------------------------------------

Sink::Sink(std::uint64_t send) : send_(send) {
  // The descriptor and port are set before the thread starts, because its accept loop reads fd_.
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread([this, c] {
        std::vector<char> buf(256 * 1024, 'y');
        ssize_t n;
        // Sends at most one buffer at a time: 614400 bytes go as 262144, 262144 and 90112 if each
        // send takes all it is offered.
        for (std::uint64_t left = send_; left > 0; left -= static_cast<std::uint64_t>(n)) {
          n = ::send(c, buf.data(), std::min<std::uint64_t>(left, buf.size()), MSG_NOSIGNAL);
          if (n <= 0) break;
        }
        // Only the sending side is closed, so the client sees the end of the data while its own
        // bytes are still read and counted below.
        if (send_ > 0) ::shutdown(c, SHUT_WR);
        while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0) bytes_ += static_cast<std::uint64_t>(n);
        ::close(c);
      }).detach();
    }
  });
}

// The shutdown makes the blocked accept4 fail, which is the accept loop's only way out; without it
// the join would hang.
Sink::~Sink() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

// ---- push -------------------------------------------------------------------------------

double push(const Open& open, const PushLoad& load) {
  static const std::vector<char> chunk(1 << 20, 'x');
  std::atomic<bool> ok{true};
  // The clock starts before any connection is opened, so connecting and any proxy greeting count
  // in the result.
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < load.connections; ++i) {
    clients.emplace_back([&] {
      int fd = open();
      if (fd < 0) return void(ok = false);
      // Everything is sent before the first recv, so the far end must keep reading even while its
      // own replies wait unread.
      for (std::uint64_t left = load.each; left > 0;) {
        ssize_t n = ::send(fd, chunk.data(), std::min<std::uint64_t>(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) {
          ok = false;
          break;
        }
        left -= static_cast<std::uint64_t>(n);
      }
      if (load.each > 0 || load.end_idle_sending) ::shutdown(fd, SHUT_WR);
      std::vector<char> in(256 * 1024);
      std::uint64_t got = 0;
      ssize_t n;
      while ((n = ::recv(fd, in.data(), in.size(), 0)) > 0) got += static_cast<std::uint64_t>(n);
      if (got != load.expect) {
        std::fprintf(stderr, "received %llu of %llu bytes\n", static_cast<unsigned long long>(got),
                     static_cast<unsigned long long>(load.expect));
        ok = false;
      }
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok ? s : -1;
}

// ---- DelayRelay -------------------------------------------------------------------------

namespace {

// One direction: a reader that stamps what it takes, a writer that sends it when due.
struct Pipe {
  int from, to;
  std::chrono::milliseconds delay;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool ended = false;
  std::thread reader, writer;

  // The threads start in the body, once the mutex, condition and queue they use have been
  // constructed.
  Pipe(int f, int t, std::chrono::milliseconds d) : from(f), to(t), delay(d) {
    reader = std::thread([this] {
      std::string buf(256 * 1024, '\0');
      for (;;) {
        ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        std::lock_guard lock(mu);
        if (n <= 0) {
          ended = true;
          cv.notify_all();
          return;
        }
        // The due time is fixed on arrival, so delays overlap instead of adding up: with 100 ms,
        // chunks read at 0 and 5 ms are due at 100 and 105 ms.
        queue.emplace_back(Clock::now() + delay, buf.substr(0, static_cast<std::size_t>(n)));
        cv.notify_all();
      }
    });
    writer = std::thread([this] {
      for (;;) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return ended || !queue.empty(); });
        // An empty queue here means the reader has ended and all its chunks were sent, so the end
        // of stream never overtakes data.
        if (queue.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        auto [due, bytes] = std::move(queue.front());
        queue.pop_front();
        // Unlocked before sleeping, so that the reader can go on stamping new chunks meanwhile.
        lock.unlock();
        std::this_thread::sleep_until(due);
        for (std::size_t off = 0; off < bytes.size();) {
          ssize_t w = ::send(to, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
          if (w <= 0) return;
          off += static_cast<std::size_t>(w);
        }
      }
    });
  }
  ~Pipe() {
    reader.join();
    writer.join();
  }
};

struct Fds {
  int a, b;
  ~Fds() {
    ::close(a);
    ::close(b);
  }
};

}  // namespace

// Closed after both pipes have ended (members go in reverse order).
struct DelayRelay::Link {
  Fds fds;
  Pipe up, down;
  Link(int c, int s, std::chrono::milliseconds delay) : fds{c, s}, up(c, s, delay), down(s, c, delay) {}
  // Shutting both sockets down wakes the readers blocked in recv; the pipes' destructors, which
  // run next, join those threads.
  ~Link() {
    ::shutdown(fds.a, SHUT_RDWR);
    ::shutdown(fds.b, SHUT_RDWR);
  }
};

DelayRelay::DelayRelay(int target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
  fd_ = listen_loopback(port_, 16);
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int s = connect_loopback(target_);
      if (s < 0) {
        ::close(c);
        continue;
      }
      // Nagle is turned off on both sides, so small chunks are not held back beyond the chosen
      // delay.
      for (int fd : {c, s}) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      std::lock_guard lock(mu_);
      links_.push_back(std::make_unique<Link>(c, s, delay_));
    }
  });
}

DelayRelay::~DelayRelay() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  // The accept thread is joined first, so no link can be added while the list is cleared.
  thread_.join();
  links_.clear();
}

}  // namespace quorl::bench
