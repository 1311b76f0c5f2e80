#pragma once
// A core server for the suites that drive the engine over /rpc: started in this process on
// 127.0.0.1 with a token of the suite's, and the forms of hosts on the loopback sshd
// (tests/fixtures) that sign in as the test account.
//
//   server_ = test::start_core(dir_->path() / "core", kToken).release();
//   rpc_.emplace(server_->port(), std::string(kToken));
//   rpc_->ok("hosts.create", test::password_host("loopback 1", sshd_->port()));
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "server.hpp"

namespace quorl::test {

// Why a suite that needs the test account skips.
inline constexpr const char* kNoTestUser =
    "the local account qtest is missing (scripts/setup makes it when run as root)";

struct CoreOptions {
  // The core runs on the user's own machine, its single local user exists and signs in
  // every socket; otherwise it runs elsewhere and nobody is signed in.
  bool local = true;
  // Where to listen; a fixed port brings a stopped server back where its clients look.
  std::string addr = "127.0.0.1:0";
  // Where the relayed connections of a published machine go (on 127.0.0.1).
  std::uint16_t ssh_port = 22;
  // Run on the opened core before it serves (limits, store contents).
  std::function<void(engine::Core&)> prepare;
};

// A core server at `options.addr`, its data in `data_dir`, /rpc open to `token` only, on
// three threads. A failure to start fails the running test and gives none.
std::unique_ptr<server::Server> start_core(const std::filesystem::path& data_dir, std::string_view token,
                                           CoreOptions options);
std::unique_ptr<server::Server> start_core(const std::filesystem::path& data_dir, std::string_view token,
                                           bool local = true);

// The form of a host on the loopback sshd at `sshd_port`, as the test account, signing in
// by `auth` ("password", "key", "agent", ...); `extra` adds fields or replaces these.
json::Object loopback_host(std::string name, int sshd_port, std::string_view auth, json::Object extra = {});
// The same signing in by the test account's password.
json::Object password_host(std::string name, int sshd_port, json::Object extra = {});

}  // namespace quorl::test
