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

}  // namespace
}  // namespace quorl
