// A terminal flooding a page that does not read: the core holds back the shell (the pty
// is not read, the SSH channel's window closes) instead of keeping its output, and
// Ctrl+C typed meanwhile still stops the flood. Real core server, loopback sshd.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/process.hpp"
#include "fixtures/ssh_peers.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/core_server.hpp"
#include "support/rpc_client.hpp"
#include "util/base64.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "flood-test-token";

class TerminalFlood : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir("quorl-flood-rpc");
    // The local terminal's login shell reads no start-up files of this account.
    std::filesystem::create_directories(dir_->path() / "home");
    ::setenv("HOME", (dir_->path() / "home").c_str(), 1);
    server_ = test::start_core(dir_->path() / "core", kToken).release();
    ASSERT_NE(server_, nullptr);
    if (!fixtures::test_user_exists()) return;
    auto key = fixtures::make_key(dir_->path(), "key", "ed25519");
    ASSERT_TRUE(key);
    key_path_ = new std::string(key->private_path.string());
    fixtures::SshdOptions options;
    options.authorized_keys = {key->public_line};
    auto sshd = fixtures::Sshd::start(options);
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
  }

  static void TearDownTestSuite() {
    if (server_) server_->stop();
    delete server_;
    delete sshd_;
    delete key_path_;
    delete dir_;
  }

  static json::Value b64(std::string_view text) { return json::Value(util::encode_base64(text)); }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline server::Server* server_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline std::string* key_path_ = nullptr;
};

TEST_F(TerminalFlood, ASlowPageHoldsBackTheShellAndCtrlCStillStopsIt) {
  ASSERT_NE(server_, nullptr);
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "SSH terminal" : "local terminal");
    if (remote && !sshd_) {
      std::puts("SSH case skipped: the local account qtest is missing");
      continue;
    }
    test::RpcSocket rpc(server_->port(), std::string(kToken));
    json::Object params{{"cols", 80}, {"rows", 24}};
    if (remote) {
      auto host = rpc.ok("hosts.create", test::loopback_host("flood", sshd_->port(), "key", {{"keyPath", *key_path_}}));
      ASSERT_TRUE(host.is_object());
      params["hostId"] = host.at("id");
    }
    auto opened = rpc.call("shell.open", params);
    ASSERT_TRUE(opened.ok) << opened.message;
    const std::string session(opened.result.at("sessionId").as_string());
    auto type = [&](std::string_view keys) {
      rpc.ok("shell.input", json::Object{{"sessionId", session}, {"data", b64(keys)}});
    };
    type("stty -echo; echo fl''ood; yes 0123456789abcdefghijklmnopqrstuvwxyz\n");
    ASSERT_TRUE(rpc.wait_output(session, "flood"));

    // The page reads nothing for a while: the core's memory stays flat instead of taking
    // the flood (tens of MB a second).
    const std::size_t before = fixtures::allocated_bytes();
    std::size_t most = before;
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(100ms);
      most = std::max(most, fixtures::allocated_bytes());
    }
    EXPECT_LT(most - before, std::size_t{24} << 20);

    // Ctrl+C goes through while the output is still queued, and the shell answers after it.
    type("\x03");
    type("echo do''ne-$((6*7))\n");
    EXPECT_TRUE(rpc.wait_output(session, "done-42"));
    rpc.ok("shell.close", json::Object{{"sessionId", session}});
  }
}

// A page that acknowledges what it has drawn holds the terminal back to about a mebibyte
// ahead of it even while it reads the socket as fast as it comes (as a browser engine does);
// a page that never acknowledges is paced by its socket alone, as before.
TEST_F(TerminalFlood, APageThatAcknowledgesHoldsTheShellCloseBehindWhatItDrew) {
  ASSERT_NE(server_, nullptr);
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "SSH terminal" : "local terminal");
    if (remote && !sshd_) {
      std::puts("SSH case skipped: the local account qtest is missing");
      continue;
    }
    test::RpcSocket rpc(server_->port(), std::string(kToken));
    json::Object params{{"cols", 80}, {"rows", 24}};
    if (remote) {
      auto host = rpc.ok("hosts.create", test::loopback_host("paced", sshd_->port(), "key", {{"keyPath", *key_path_}}));
      ASSERT_TRUE(host.is_object());
      params["hostId"] = host.at("id");
    }
    auto open = [&] {
      auto opened = rpc.call("shell.open", params);
      EXPECT_TRUE(opened.ok) << opened.message;
      return opened.ok ? std::string(opened.result.at("sessionId").as_string()) : std::string();
    };
    auto type = [&](const std::string& session, std::string_view keys) {
      rpc.ok("shell.input", json::Object{{"sessionId", session}, {"data", b64(keys)}});
    };
    // One round trip: every event the core sent before its answer has been read then.
    auto ack = [&](const std::string& session, std::size_t bytes) {
      rpc.ok("shell.ack", json::Object{{"sessionId", session}, {"bytes", bytes}});
    };
    const auto flood = "yes 0123456789abcdefghijklmnopqrstuvwxyz\n";

    // Never acknowledged: the flood runs as fast as the socket is read.
    const std::string loose = open();
    ASSERT_FALSE(loose.empty());
    type(loose, "stty -echo; echo fl''ood; " + std::string(flood));
    ASSERT_TRUE(rpc.wait_output(loose, "flood"));
    const auto began = std::chrono::steady_clock::now();
    const std::size_t from = rpc.output(loose).size();
    while (rpc.output(loose).size() < from + 6 * kMiB) {
      ASSERT_LT(std::chrono::steady_clock::now() - began, 60s);
      rpc.ok("shell.resize", json::Object{{"sessionId", loose}, {"cols", 80}, {"rows", 24}});
    }
    const auto six_mib = std::chrono::steady_clock::now() - began;
    rpc.ok("shell.close", json::Object{{"sessionId", loose}});

    // Acknowledged from before the flood: read as fast, for longer than the loose one took
    // to send six MiB, it stays within the high mark (plus one read of the pty, or one SSH
    // window for a remote shell) of what was acknowledged.
    const std::string paced = open();
    ASSERT_FALSE(paced.empty());
    type(paced, "stty -echo; echo rea''dy\n");
    ASSERT_TRUE(rpc.wait_output(paced, "ready"));
    std::size_t acked = rpc.output(paced).size();
    ack(paced, acked);
    type(paced, "echo fl''ood; " + std::string(flood));
    ASSERT_TRUE(rpc.wait_output(paced, "flood"));
    const auto until = std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(1s, six_mib * 3 / 2);
    while (std::chrono::steady_clock::now() < until) ack(paced, 0);
    const std::size_t ahead = rpc.output(paced).size() - acked;
    EXPECT_GE(ahead, kMiB / 2);
    EXPECT_LE(ahead, remote ? 5 * kMiB / 2 : 5 * kMiB / 4);

    // Drawing what came lets it go on; Ctrl+C then stops it.
    const auto drawing = std::chrono::steady_clock::now();
    const std::size_t held_at = rpc.output(paced).size();
    while (rpc.output(paced).size() < held_at + 4 * kMiB) {
      ASSERT_LT(std::chrono::steady_clock::now() - drawing, 60s);
      const std::size_t got = rpc.output(paced).size();
      ack(paced, got - acked);
      acked = got;
    }
    type(paced, "\x03");
    type(paced, "echo do''ne-$((6*7))\n");
    while (rpc.output(paced).find("done-42") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now() - drawing, 120s);
      const std::size_t got = rpc.output(paced).size();
      ack(paced, got - acked);
      acked = got;
    }
    rpc.ok("shell.close", json::Object{{"sessionId", paced}});
  }
}

}  // namespace
}  // namespace quorl
