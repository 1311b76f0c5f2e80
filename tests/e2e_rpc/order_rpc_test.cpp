// The order of requests on one connection (the rule at engine::Channel::dispatch): input
// sent to a terminal without waiting for the replies reaches it complete and in the order
// it was sent. A local core server, its local terminal turned into a plain echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "server.hpp"
#include "support/rpc_client.hpp"
#include "util/base64.hpp"

namespace quorl {
namespace {

constexpr int kKeystrokes = 2000;

json::Value b64(std::string_view text) { return json::Value(util::encode_base64(text)); }

// Where two texts first differ, with a little of each around it; empty when they agree.
std::string first_difference(const std::string& got, const std::string& want) {
  if (got == want) return {};
  const auto at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                    want.begin())
          .first -
      got.begin());
  const auto from = at < 20 ? 0 : at - 20;
  const auto around = [from](const std::string& text) {
    std::string part = text.substr(std::min(from, text.size()), 40);
    std::ranges::replace(part, '\n', ' ');
    return part;
  };
  return fmt::format("byte {} of {} (want {}): got \"{}\" want \"{}\"", at, got.size(), want.size(), around(got),
                     around(want));
}

struct RequestOrder : ::testing::Test {
  std::filesystem::path data = std::filesystem::temp_directory_path() /
                               ("quorl-order-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<server::Server> server;

  void SetUp() override {
    server::ServerConfig config;
    config.data_dir = data;
    config.local = true;
    config.ensure_user = true;
    config.threads = 3;
    auto started = server::start(std::move(config));
    ASSERT_TRUE(started) << started.error().text();
    server.emplace(std::move(*started));
  }
  void TearDown() override {
    if (server) server->stop();
    std::filesystem::remove_all(data);
  }
};

TEST_F(RequestOrder, PipelinedInputReachesTheTerminalCompleteAndInOrder) {
  test::RpcSocket rpc(server->port());
  auto opened = rpc.call("shell.open", json::Object{{"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.ok) << opened.message;
  const std::string session(opened.result.at("sessionId").as_string());

  // From "ready" on the terminal gives back exactly what it is sent: no echo, no line
  // editing, no carriage returns added. The quotes keep "ready" out of the echoed line.
  rpc.ok("shell.input", json::Object{{"sessionId", session}, {"data", b64("stty raw -echo; echo rea''dy; exec cat\n")}});
  ASSERT_TRUE(rpc.wait_output(session, "ready\n")) << rpc.output(session);
  const std::size_t start = rpc.output(session).find("ready\n") + 6;

  // Every keystroke a request of its own, all sent before any reply is read.
  std::string sent;
  std::vector<std::uint64_t> ids;
  ids.reserve(kKeystrokes);
  for (int i = 0; i < kKeystrokes; ++i) {
    const std::string keys = fmt::format("{}\n", i);
    sent += keys;
    ids.push_back(rpc.send("shell.input", json::Object{{"sessionId", session}, {"data", b64(keys)}}));
  }
  for (const auto id : ids) {
    const auto a = rpc.answer(id);
    ASSERT_TRUE(a.ok) << "request " << id << ": " << a.message;
    ASSERT_TRUE(a.result.is_null());
  }

  ASSERT_TRUE(rpc.wait([&] { return rpc.output(session).size() >= start + sent.size(); }))
      << first_difference(rpc.output(session).substr(start), sent);
  EXPECT_EQ(first_difference(rpc.output(session).substr(start), sent), "");
  rpc.ok("shell.close", json::Object{{"sessionId", session}});
}

}  // namespace
}  // namespace quorl
