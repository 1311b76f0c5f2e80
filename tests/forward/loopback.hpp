#pragma once
// Plain TCP peers for the forward suites: a service on loopback that runs a handler per
// connection on a thread of its own, and blocking client sockets with bounded waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorl::testing {

inline constexpr int kWaitMs = 30'000;  // a bound on every wait, not a measurement

// Waits up to kWaitMs for `fd` to be readable; false when it never was.
inline bool readable(int fd, int ms = kWaitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until end-of-file (or an error, or a silent wait of kWaitMs). `ended` says whether
// the stream really ended: an orderly end-of-file or a reset.
inline std::string read_to_end(int fd, bool* ended = nullptr) {
  std::string out;
  char buf[65536];
  for (;;) {
    if (!readable(fd)) {
      if (ended) *ended = false;
      return out;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (ended) *ended = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

inline std::string read_exact(int fd, std::size_t want) {
  std::string out;
  char buf[65536];
  while (out.size() < want && readable(fd)) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A connected client socket, or -1.
inline int connect_to(const std::string& host, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return -1;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return -1;
    len = sizeof *a;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A TCP service on 127.0.0.1: each accepted connection runs `handler` on a thread of its
// own; the descriptor is closed when the handler returns.
class TcpService {
 public:
  using Handler = std::function<void(int fd)>;

  // port 0: the system picks. backlog: the listen queue (0 lets almost nothing wait).
  TcpService(Handler handler, int port = 0, int backlog = 128) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, backlog) == 0;
    port_ = local_port(listener_);
    if (ok_ && handler_) accepter_ = std::thread([this] { accept_loop(); });
  }
  ~TcpService() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  TcpService(const TcpService&) = delete;
  TcpService& operator=(const TcpService&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int open_connections() const { return open_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ++accepted_;
      ++open_;
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, fd] {
        handler_(fd);
        ::close(fd);
        --open_;
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Echoes every byte; passes the client's end of sending on and returns at the client's end.
inline void echo(int fd) {
  char buf[65536];
  for (;;) {
    if (!readable(fd)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (!send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
  ::shutdown(fd, SHUT_WR);
}

// Reads everything the client sends; after its end of sending, answers with `reply`.
inline TcpService::Handler answer_after_end(std::string reply) {
  return [reply = std::move(reply)](int fd) {
    (void)read_to_end(fd);
    send_all(fd, reply);
  };
}

// Keeps the connection until the client goes.
inline void hold(int fd) { (void)read_to_end(fd); }

// How many connections wait in the accept queue of the listener on 127.0.0.1:`port` of
// this network namespace (the kernel shows it as the receive queue of a listening socket);
// -1 when nothing listens there.
inline int accept_backlog(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char local[16];  // as the kernel prints it: the address's bytes as one number, the port
  std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)), static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, address, remote, state, queues;
    if (!(row >> slot >> address >> remote >> state >> queues)) continue;
    if (address != local || state != "0A") continue;  // 0A: listening
    const auto colon = queues.find(':');
    return colon == std::string::npos ? -1 : static_cast<int>(std::stoul(queues.substr(colon + 1), nullptr, 16));
  }
  return -1;
}

// Waits up to kWaitMs for `done`, looking every 10 ms.
inline bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorl::testing
