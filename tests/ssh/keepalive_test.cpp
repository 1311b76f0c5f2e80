// Keepalives against a real server reached through a relay that can fall silent: while the
// server answers, an idle connection stands; once the path goes quiet without closing, the
// connection is dropped and everything on it learns so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/ssh_peers.hpp"
#include "ssh/exec.hpp"
#include "ssh/shell.hpp"
#include "ssh_test_support.hpp"

namespace quorl::ssh {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

// A TCP relay on 127.0.0.1 that forwards every accepted connection to the server's port.
// `go_silent` makes it stop moving bytes either way while keeping every socket open, as a
// network path does when it breaks without anyone sending a reset.
class SilenceableRelay {
 public:
  explicit SilenceableRelay(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  ~SilenceableRelay() {
    if (thread_.joinable()) {
      stop_ = true;
      wake();
      thread_.join();
    }
    for (auto [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  int port() const { return port_; }

  void go_silent() {
    silent_ = true;
    wake();
  }

  // Bytes moved so far from the client to the server and back.
  std::uint64_t to_server() const { return to_server_.load(); }
  std::uint64_t to_client() const { return to_client_.load(); }

 private:
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  static bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      auto w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  int connect_target() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // Moves what is waiting on `from` to `to`; false when either side has ended.
  static bool pump(int from, int to, std::atomic<std::uint64_t>& moved) {
    char buf[65536];
    auto n = ::recv(from, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    moved += static_cast<std::uint64_t>(n);
    return write_all(to, buf, static_cast<std::size_t>(n));
  }

  void run() {
    for (;;) {
      bool quiet = silent_.load();
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      if (!quiet)
        for (auto [a, b] : pairs_) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (stop_) return;
      if (fds[0].revents) {
        std::uint64_t v;
        while (::read(wake_fd_, &v, sizeof v) > 0) {
        }
      }
      if (!quiet) {
        std::vector<std::pair<int, int>> kept;
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
          auto [a, b] = pairs_[i];
          auto ra = fds[2 + 2 * i].revents, rb = fds[3 + 2 * i].revents;
          bool ok = (!ra || pump(a, b, to_server_)) && (!rb || pump(b, a, to_client_));
          if (ok) {
            kept.emplace_back(a, b);
          } else {
            ::close(a);
            ::close(b);
          }
        }
        pairs_ = std::move(kept);
      }
      if (fds[1].revents & POLLIN) {
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int server = client >= 0 ? connect_target() : -1;
        if (server >= 0)
          pairs_.emplace_back(client, server);
        else if (client >= 0)
          ::close(client);
      }
    }
  }

  int target_port_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> to_server_{0};
  std::atomic<std::uint64_t> to_client_{0};
  std::vector<std::pair<int, int>> pairs_;  // relay thread only until it is joined
  std::thread thread_;
};

// Short enough that several intervals pass in a few seconds; the drop then comes after
// (count_max + 1) quiet intervals.
Limits short_keepalive() {
  Limits l;
  l.keepalive_interval = 1s;
  l.keepalive_count_max = 3;
  l.exec = 60s;   // far beyond the keepalive drop, so only the drop can end a command
  return l;
}

// Far more than the drop needs; only a connection that is never dropped waits this long.
constexpr auto kGenerous = std::chrono::seconds(30);

constexpr const char* kDropped = "сервер не отвечает на keepalive";

template <class Pred>
bool eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + kGenerous;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class SshKeepalive : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORL_REQUIRE_TEST_USER();
    auto s = fixtures::Sshd::start();
    ASSERT_TRUE(s) << s.error().text();
    sshd = std::move(*s);
    relay = std::make_unique<SilenceableRelay>(sshd->port());
    ASSERT_NE(relay->port(), 0);
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    opt.limits = short_keepalive();
    auto c = io.run(connect(test_host(relay->port()), password_secrets(), std::nullopt, opt));
    ASSERT_TRUE(c) << c.error().text();
    client = *c;
  }

  void TearDown() override {
    shell.reset();
    client.reset();
    relay.reset();
  }

  // A shell that has shown it answers.
  void start_shell() {
    auto ch = io.run(open_shell(client, 80, 24));
    ASSERT_TRUE(ch) << ch.error().text();
    shell = spawn("session-1", "host-1", client, std::move(*ch), rec->sink());
    ASSERT_TRUE(shell->input("echo ready-$((40+2))\n"));
    ASSERT_TRUE(rec->wait_output("ready-42")) << rec->output();
  }

  bool alive() { return io.run(client->is_alive()); }

  MemoryTrust trust;
  IoThread io;
  std::unique_ptr<fixtures::Sshd> sshd;
  std::unique_ptr<SilenceableRelay> relay;
  ClientHandle client;
  std::shared_ptr<Recorder> rec = Recorder::make();
  std::unique_ptr<Shell> shell;
};

// Six quiet intervals is more than the (count_max + 1) after which an unanswered
// connection is dropped, so this only passes when the server's answers are noticed.
TEST_F(SshKeepalive, AnsweredKeepalivesKeepAnIdleConnection) {
  start_shell();
  auto sent = relay->to_server(), received = relay->to_client();
  std::this_thread::sleep_for(6s);
  EXPECT_GT(relay->to_server(), sent) << "no keepalive went out while idle";
  EXPECT_GT(relay->to_client(), received) << "the server answered nothing";
  EXPECT_TRUE(alive());
  EXPECT_FALSE(shell->ended());
  ASSERT_TRUE(shell->input("echo still-$((6*7))\n"));
  EXPECT_TRUE(rec->wait_output("still-42")) << rec->output();
  EXPECT_FALSE(shell->ended());
}

TEST_F(SshKeepalive, SilentPeerDropsTheConnectionAndEndsTheShell) {
  start_shell();
  // Let a keepalive be answered first, as on any connection that has stood a while: the
  // server refuses the request, and that harmless refusal must not become the drop's reason.
  auto received = relay->to_client();
  ASSERT_TRUE(eventually([&] { return relay->to_client() > received; })) << "no keepalive was answered";
  relay->go_silent();
  ASSERT_TRUE(rec->wait_closed(kGenerous)) << "the shell did not end after the path fell silent";
  auto ending = rec->ending();
  ASSERT_TRUE(ending) << "a terminal ends with one Exit then one Closed";
  EXPECT_FALSE(ending->code) << "no exit status came, so none is reported";
  EXPECT_TRUE(shell->ended());
  EXPECT_FALSE(alive());
  auto more = shell->input("echo late\n");
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().text(), "сессия уже закрыта");
  auto another = io.run(open_shell(client, 80, 24));
  ASSERT_FALSE(another) << "a dropped connection opened a channel";
  EXPECT_EQ(another.error().text(), kDropped);
}

// Work waiting on the server when the path goes quiet fails with the drop instead of
// waiting for its own, much longer limit.
TEST_F(SshKeepalive, SilentPeerFailsACommandInFlight) {
  relay->go_silent();
  auto out = io.run(exec(client, "echo never"));
  ASSERT_FALSE(out) << *out;
  EXPECT_EQ(out.error().text(), kDropped);
  EXPECT_FALSE(alive());
}

}  // namespace
}  // namespace quorl::ssh
