// What an SSH connection holds and when it lets go: once its last holder drops it, after
// a dial that failed in any way, and once its terminal has ended, this process holds the
// descriptors and threads it held before and the server keeps no session of the test user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/ssh_peers.hpp"
#include "ssh/client.hpp"
#include "ssh/shell.hpp"
#include "ssh_test_support.hpp"

namespace quorl::ssh {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

struct Held {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  bool operator==(const Held&) const = default;
};

Held held_now() { return {fixtures::open_descriptors(), fixtures::live_threads()}; }

std::string describe(const Held& h) { return fmt::format("{} descriptors, {} threads", h.descriptors, h.threads); }

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class SshLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORL_REQUIRE_TEST_USER();
    auto s = fixtures::Sshd::start();
    ASSERT_TRUE(s) << s.error().text();
    sshd = std::move(*s);
    // A server that accepts and never sends its banner.
    silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    silent_port = ntohs(a.sin_port);
    // The stored key of this host is not the server's.
    ASSERT_TRUE(trust.check()("host-stale", "SHA256:not-the-servers-key"));
  }
  void TearDown() override {
    if (silent >= 0) ::close(silent);
  }

  Result<ClientHandle> dial(const model::Host& host, const model::HostSecrets& secrets, Limits limits = {}) {
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    opt.limits = limits;
    return io.run(connect(host, secrets, std::nullopt, opt));
  }

  // The test user's sessions the sshd still keeps (its children per connection).
  std::vector<std::string> sessions() {
    std::vector<std::string> out;
    auto command = fmt::format("pgrep -a -P {} -f 'sshd: {}'", sshd->pid(), fixtures::kTestUser);
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p) != nullptr) out.emplace_back(line);
      ::pclose(p);
    }
    return out;
  }

  MemoryTrust trust;
  IoThread io;
  std::unique_ptr<fixtures::Sshd> sshd;
  int silent = -1;
  int silent_port = 0;
};

TEST_F(SshLifecycle, NothingIsHeldOnceAConnectionEnds) {
  constexpr int kCycles = 5;
  // Terminals a case keeps while the figures are read: an ended terminal lets go of its
  // connection even while it is still held.
  std::vector<std::unique_ptr<Shell>> kept;
  auto shell_on = [&](const ClientHandle& client, const std::shared_ptr<Recorder>& rec) -> std::unique_ptr<Shell> {
    auto ch = io.run(open_shell(client, 80, 24));
    EXPECT_TRUE(ch) << ch.error().text();
    if (!ch) return nullptr;
    auto shell = spawn("session-1", "host-1", client, std::move(*ch), rec->sink());
    EXPECT_TRUE(shell->input("echo up-$((40+2))\n"));
    EXPECT_TRUE(rec->wait_output("up-42")) << rec->output();
    return shell;
  };
  struct Case {
    std::string name;
    std::function<void()> cycle;
    bool at_once;  // the figures are back as soon as the cycle returns: the thread was joined
  };
  const std::vector<Case> cases = {
      {"dialled, then the handle dropped",
       [&] {
         auto c = dial(test_host(sshd->port()), password_secrets());
         ASSERT_TRUE(c) << c.error().text();
       },
       true},
      {"wrong password",
       [&] {
         auto c = dial(test_host(sshd->port()), password_secrets("not-the-password"));
         ASSERT_FALSE(c);
         EXPECT_TRUE(c.error().is_auth_failed()) << c.error().text();
       },
       true},
      {"server key refused",
       [&] {
         auto c = dial(test_host(sshd->port(), model::AuthKind::Password, {}, "host-stale"), password_secrets());
         ASSERT_FALSE(c);
         EXPECT_NE(c.error().text().find("ключ сервера изменился"), std::string::npos) << c.error().text();
       },
       true},
      {"no banner within the limit",
       [&] {
         Limits quick;
         quick.connect = 300ms;
         auto c = dial(test_host(silent_port), password_secrets(), quick);
         ASSERT_FALSE(c);
         EXPECT_NE(c.error().text().find("не ответил"), std::string::npos) << c.error().text();
       },
       true},
      {"terminal dropped while its shell runs",
       [&] {
         auto c = dial(test_host(sshd->port()), password_secrets());
         ASSERT_TRUE(c) << c.error().text();
         auto rec = Recorder::make();
         auto shell = shell_on(*c, rec);
         c->reset();
         shell.reset();
         EXPECT_TRUE(rec->wait_closed());
       },
       false},
      {"shell exits on the server, its terminal still held",
       [&] {
         auto c = dial(test_host(sshd->port()), password_secrets());
         ASSERT_TRUE(c) << c.error().text();
         auto rec = Recorder::make();
         auto shell = shell_on(*c, rec);
         c->reset();
         ASSERT_TRUE(shell);
         EXPECT_TRUE(shell->input("exit\n"));
         EXPECT_TRUE(rec->wait_closed());
         EXPECT_FALSE(shell->client());
         kept.push_back(std::move(shell));
       },
       false},
  };
  // What a first dial sets up for good (the resolver's thread) is not held by a connection.
  for (const auto& c : cases) c.cycle();
  kept.clear();
  ASSERT_TRUE(eventually([&] { return sessions().empty(); })) << ::testing::PrintToString(sessions());
  Held before, last = held_now();
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(200ms);
    before = held_now();
    return std::exchange(last, before) == before;
  }));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kCycles; ++i) {
      c.cycle();
      if (c.at_once) {
        EXPECT_EQ(describe(held_now()), describe(before)) << "cycle " << i;
      }
    }
    Held after;
    EXPECT_TRUE(eventually([&] { return (after = held_now()) == before; }))
        << "before: " << describe(before) << "; after: " << describe(after);
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = sessions()).empty(); })) << ::testing::PrintToString(left);
    kept.clear();
  }
}

}  // namespace
}  // namespace quorl::ssh
