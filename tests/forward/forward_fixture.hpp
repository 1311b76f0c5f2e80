#pragma once
// What the forward suites share: a loopback sshd for the suite (logging each channel's
// originator), dialling it, starting and stopping forwards, and small helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "fixtures/ssh_peers.hpp"
#include "forward/loopback.hpp"
#include "forwards/forward.hpp"
#include "ssh/ssh_test_support.hpp"

namespace quorl::forwards::test {

using namespace quorl::testing;


inline std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Sends `data` and the end of sending from a thread of its own while this one reads
// everything that comes back until the end.
inline std::string round_trip(int fd, const std::string& data) {
  std::thread writer([&] {
    send_all(fd, data);
    ::shutdown(fd, SHUT_WR);
  });
  std::string back = read_to_end(fd);
  writer.join();
  return back;
}

inline model::ForwardRule rule(std::string bind_addr, int bind_port, int dest_port, std::string dest_host = "127.0.0.1") {
  model::ForwardRule r;
  r.id = "rule-1";
  r.hostId = "host-1";
  r.label = "test";
  r.bindAddr = std::move(bind_addr);
  r.bindPort = static_cast<std::uint16_t>(bind_port);
  r.destHost = std::move(dest_host);
  r.destPort = static_cast<std::uint16_t>(dest_port);
  return r;
}

class Forward : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    fixtures::SshdOptions options;
    options.log_level = "DEBUG1";  // the server logs each channel's originator
    auto sshd = fixtures::Sshd::start(options);
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override { QUORL_REQUIRE_TEST_USER(); }

  ssh::ClientHandle dial(int port = 0) {
    ssh::ConnectOptions options;
    options.check_host_key = trust.check();
    options.connections = io.connections();
    auto client = io.run(ssh::connect(test_host(port ? port : sshd_->port()), password_secrets(), std::nullopt, options));
    EXPECT_TRUE(client) << client.error().text();
    return client ? *client : nullptr;
  }

  std::unique_ptr<forwards::Forward> start(ssh::ClientHandle client, model::ForwardRule r) {
    auto tunnel = io.run(forwards::start(std::move(client), std::move(r)));
    EXPECT_TRUE(tunnel) << tunnel.error().text();
    return tunnel ? std::move(*tunnel) : nullptr;
  }

  void stop(forwards::Forward& tunnel) { io.run(tunnel.stop()); }

  static inline fixtures::Sshd* sshd_ = nullptr;
  MemoryTrust trust;
  IoThread io;
};

}  // namespace quorl::forwards::test
