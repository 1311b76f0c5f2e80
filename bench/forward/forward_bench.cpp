// Throughput of a local port forward against OpenSSH's `ssh -L` over the same loopback
// server in the same run: one connection pushing a large volume into a sink, then many
// connections at once. Each side runs the same loads, alternately, a few rounds; the best
// round of each counts. Prints both rates and their ratio.
//   bench_forward [MiB for one connection, each way = 1024] [connections = 100] [MiB each = 8] [rounds = 3]
//                 [loads: any of sink, many, source = all]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "forward/tunnel.hpp"
#include "ssh/client.hpp"

using namespace quorl;
using Clock = std::chrono::steady_clock;

namespace {

int connect_port(int port) {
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

// Reads and drops everything on every connection and closes at the client's end; or, as a
// source, sends `send` bytes on every connection and closes.
class Sink {
 public:
  explicit Sink(std::uint64_t send = 0) : send_(send) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1024);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([this, c] {
          std::vector<char> buf(256 * 1024, 'y');
          ssize_t n;
          for (std::uint64_t left = send_; left > 0; left -= static_cast<std::uint64_t>(n)) {
            n = ::send(c, buf.data(), std::min<std::uint64_t>(left, buf.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
          }
          if (send_ > 0) ::shutdown(c, SHUT_WR);
          while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0) bytes_ += static_cast<std::uint64_t>(n);
          ::close(c);
        }).detach();
      }
    });
  }
  ~Sink() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  std::uint64_t send_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

// `connections` clients at once each send `each` bytes to `port`, end their sending and read
// until the far end closes (a sink has read everything; a source has sent `expect` bytes).
// Seconds, or -1 on a failure.
double push(int port, int connections, std::uint64_t each, std::uint64_t expect = 0) {
  static const std::vector<char> chunk(1 << 20, 'x');
  std::atomic<bool> ok{true};
  auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      int fd = connect_port(port);
      if (fd < 0) return void(ok = false);
      std::uint64_t left = each;
      while (left > 0) {
        ssize_t n = ::send(fd, chunk.data(), std::min<std::uint64_t>(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) {
          ok = false;
          break;
        }
        left -= static_cast<std::uint64_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      std::vector<char> in(256 * 1024);
      std::uint64_t got = 0;
      ssize_t n;
      while ((n = ::recv(fd, in.data(), in.size(), 0)) > 0) got += static_cast<std::uint64_t>(n);
      if (got != expect) {
        std::fprintf(stderr, "received %llu of %llu bytes\n", static_cast<unsigned long long>(got),
                     static_cast<unsigned long long>(expect));
        ok = false;
      }
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok ? s : -1;
}

bool wait_port(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = connect_port(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t big = (argc > 1 ? std::atoll(argv[1]) : 1024) * mib;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::uint64_t each = (argc > 3 ? std::atoll(argv[3]) : 8) * mib;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::string only = argc > 5 ? argv[5] : "sink,many,source";
  if (!fixtures::test_user_exists()) {
    std::puts("skipped: the local account qtest is missing (scripts/setup makes it when run as root)");
    return 0;
  }
  fixtures::TempDir dir;
  auto key = fixtures::make_key(dir.path(), "bench", "ed25519");
  if (!key) return std::puts(key.error().text().c_str()), 1;
  fixtures::SshdOptions so;
  so.authorized_keys = {key->public_line};
  so.log_level = "ERROR";
  auto sshd = fixtures::Sshd::start(so);
  if (!sshd) return std::puts(sshd.error().text().c_str()), 1;
  Sink sink;
  Sink source(big);

  // OpenSSH's client forwarding to the sink.
  const int ref_port = fixtures::free_port();
  const int ref_source_port = fixtures::free_port();
  auto ref = fixtures::Process::start(
      {"ssh", "-N", "-i", key->private_path.string(), "-p", std::to_string((*sshd)->port()), "-o",
       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
       "ExitOnForwardFailure=yes", "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_port, sink.port()), "-L",
       fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_source_port, source.port()),
       std::string(fixtures::kTestUser) + "@127.0.0.1"},
      (dir.path() / "ssh.log").string());
  if (!ref || !wait_port(ref_port) || !wait_port(ref_source_port)) return std::puts("ssh -L did not start"), 1;

  // Ours, on a loop of three threads like the core server's.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> loop;
  for (int i = 0; i < 3; ++i) loop.emplace_back([&] { io.run(); });
  model::Host host;
  host.id = "bench";
  host.hostname = "127.0.0.1";
  host.port = static_cast<std::uint16_t>((*sshd)->port());
  host.username = fixtures::kTestUser;
  host.authKind = model::AuthKind::Key;
  host.keyPath = key->private_path.string();
  ssh::ConnectOptions opt;
  opt.check_host_key = [](const std::string&, const std::string&) -> Result<bool> { return true; };
  auto client = boost::asio::co_spawn(io, ssh::connect(host, {}, std::nullopt, opt), boost::asio::use_future).get();
  if (!client) return std::puts(client.error().text().c_str()), 1;
  model::ForwardRule rule;
  rule.bindAddr = "127.0.0.1";
  rule.destHost = "127.0.0.1";
  rule.destPort = static_cast<std::uint16_t>(sink.port());
  auto tunnel = boost::asio::co_spawn(io, forward::start(*client, rule), boost::asio::use_future).get();
  if (!tunnel) return std::puts(tunnel.error().text().c_str()), 1;
  const int our_port = (*tunnel)->port();
  rule.destPort = static_cast<std::uint16_t>(source.port());
  auto from_source = boost::asio::co_spawn(io, forward::start(*client, rule), boost::asio::use_future).get();
  if (!from_source) return std::puts(from_source.error().text().c_str()), 1;
  const int our_source_port = (*from_source)->port();

  struct Load {
    std::string key;
    std::string name;
    int connections;
    std::uint64_t each;      // sent by each client
    std::uint64_t expect;    // received by each client
    int ref_port, our_port;
  };
  const std::vector<Load> loads = {
      {"sink", "one connection into a sink", 1, big, 0, ref_port, our_port},
      {"many", fmt::format("{} connections into a sink", parallel), parallel, each, 0, ref_port, our_port},
      {"source", "one connection from a source", 1, 0, big, ref_source_port, our_source_port}};
  int status = 0;
  for (const auto& load : loads) {
    if (only.find(load.key) == std::string::npos) continue;
    double best_ref = 1e18, best_ours = 1e18;
    for (int r = 0; r < rounds; ++r) {
      double a = push(load.ref_port, load.connections, load.each, load.expect);
      double b = push(load.our_port, load.connections, load.each, load.expect);
      if (a < 0 || b < 0) {
        std::printf("%s: a transfer failed (ssh -L %s, forward %s)\n", load.name.c_str(), a < 0 ? "failed" : "ok",
                    b < 0 ? "failed" : "ok");
        status = 1;
        break;
      }
      best_ref = std::min(best_ref, a);
      best_ours = std::min(best_ours, b);
    }
    if (status) break;
    const double total = static_cast<double>(load.each + load.expect) * load.connections;
    const double ref_rate = total / best_ref / 1e6, our_rate = total / best_ours / 1e6;
    std::printf("%s, %.0f MiB in all, best of %d:\n", load.name.c_str(), total / mib, rounds);
    std::printf("  ssh -L:  %.2f s = %.1f MB/s\n", best_ref, ref_rate);
    std::printf("  forward: %.2f s = %.1f MB/s\n", best_ours, our_rate);
    std::printf("  ratio (forward / ssh -L): %.2f\n", our_rate / ref_rate);
  }
  for (auto* t : {&*tunnel, &*from_source}) {
    auto stopping = boost::asio::co_spawn(io, (*t)->stop(), boost::asio::use_future);
    stopping.get();
    t->reset();
  }
  client->reset();
  work.reset();
  for (auto& t : loop) t.join();
  return status;
}
