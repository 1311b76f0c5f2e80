// What one /rpc socket may hold in the core: a client that does not read its replies
// stops being read from, requests left unanswered are bounded, and a large request does
// not leave its buffer behind. Real server on loopback, an engine of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


#include "fixtures/process.hpp"
#include "server.hpp"
#include "support/rpc_client.hpp"

namespace quorl::server {
namespace {

using namespace std::chrono_literals;

using fixtures::allocated_bytes;
std::size_t allocated() { return allocated_bytes(); }

constexpr std::size_t kBig = std::size_t{256} << 10;

class CountingEngine : public engine::Engine {
 public:
  std::shared_ptr<engine::Channel> open_channel(engine::EventSink) override { return std::make_shared<Chan>(this); }

  std::size_t calls() const { return calls_.load(); }
  std::size_t held() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  void release_all() {
    std::vector<engine::ReplyFn> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    for (auto& h : held) h(json::Value("released"));
  }

 private:
  struct Chan : engine::Channel {
    explicit Chan(CountingEngine* e) : engine(e) {}
    void dispatch(std::string method, json::Value params, engine::ReplyFn done) override {
      engine->calls_.fetch_add(1);
      if (method == "big") {
        done(json::Value(std::string(kBig, 'x')));
      } else if (method == "hold") {
        std::lock_guard lock(engine->mu_);
        engine->held_.push_back(std::move(done));
      } else if (method == "size") {
        done(json::Value(params.is_string() ? params.get_string().size() : 0));
      } else {
        done(nullptr);
      }
    }
    CountingEngine* engine;
  };

  std::atomic<std::size_t> calls_{0};
  std::mutex mu_;
  std::vector<engine::ReplyFn> held_;
};

// Waits until `value` has stopped changing for a while (or a bound passes); its last value.
std::size_t settled(const std::function<std::size_t()>& value) {
  std::size_t last = value();
  auto still_since = std::chrono::steady_clock::now();
  const auto bound = still_since + 20s;
  while (std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = value();
    if (now != last) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since > 1s) {
      break;
    }
  }
  return last;
}

struct SocketBacklog : ::testing::Test {
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
  std::optional<Server> server;
  test::WsClient ws;

  void SetUp() override {
    ServerConfig config;
    config.threads = 3;
    auto s = serve(std::move(config), [e = engine](boost::asio::io_context&, std::shared_ptr<Guard>) {
      return Result<std::shared_ptr<engine::Engine>>(e);
    });
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server.emplace(std::move(*s));
    ASSERT_EQ(ws.open(server->port(), "/rpc").status, 101);
  }
  void TearDown() override {
    engine->release_all();
    ws.close();
    if (server) server->stop();
  }
  std::string next() {
    auto text = ws.read_for(test::kPatience);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
};

TEST_F(SocketBacklog, AClientThatNeverReadsStopsBeingReadAndGetsEveryReplyOnceItReads) {
  constexpr int kRequests = 1000;  // 250 MiB of replies if every one were built
  const std::size_t before = allocated();
  for (int i = 1; i <= kRequests; ++i) ws.send_text(R"({"id":)" + std::to_string(i) + R"(,"method":"big"})");
  const std::size_t calls = settled([&] { return engine->calls(); });
  // The queue's cap plus what the sockets' buffers took before the queue filled.
  EXPECT_LT(calls, 200u);
  EXPECT_LT(allocated() - std::min(allocated(), before), std::size_t{96} << 20);
  const std::string tail = "\"}";
  for (int i = 1; i <= kRequests; ++i) {
    const std::string reply = next();
    ASSERT_EQ(reply.rfind(R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":")", 0), 0u) << i;
    ASSERT_EQ(reply.size(), std::string(R"({"id":,"ok":true,"result":""})").size() + std::to_string(i).size() + kBig);
  }
  EXPECT_EQ(engine->calls(), static_cast<std::size_t>(kRequests));
}

TEST_F(SocketBacklog, RequestsLeftUnansweredAreBoundedAndTheRestAreReadOnceAnswered) {
  constexpr int kHolds = 40;
  for (int i = 1; i <= kHolds; ++i) ws.send_text(R"({"id":)" + std::to_string(i) + R"(,"method":"hold"})");
  ws.send_text(R"({"id":100,"method":"echo"})");
  const std::size_t waiting = settled([&] { return engine->held(); });
  EXPECT_GE(waiting, 8u);
  EXPECT_LT(waiting, static_cast<std::size_t>(kHolds));
  // Answering lets the socket be read again, until every request has been handed on.
  for (int round = 0; round < 20 && engine->calls() < kHolds + 1; ++round) {
    engine->release_all();
    settled([&] { return engine->calls(); });
  }
  engine->release_all();
  EXPECT_EQ(engine->calls(), static_cast<std::size_t>(kHolds + 1));
  std::vector<std::string> replies;
  for (int i = 0; i < kHolds + 1; ++i) replies.push_back(next());
  EXPECT_NE(std::find(replies.begin(), replies.end(), R"({"id":100,"ok":true,"result":null})"), replies.end());
}

TEST_F(SocketBacklog, ALargeRequestLeavesNoBufferBehind) {
  ws.send_text(R"({"id":1,"method":"size","params":"warm"})");
  EXPECT_EQ(next(), R"({"id":1,"ok":true,"result":4})");
  const std::size_t before = allocated();
  {
    const std::string payload(std::size_t{24} << 20, 'y');
    ws.send_text(R"({"id":2,"method":"size","params":")" + payload + "\"}");
  }
  EXPECT_EQ(next(), R"({"id":2,"ok":true,"result":25165824})");
  // The buffer goes back as the next message is awaited, just after the reply is sent.
  const std::size_t after = settled([] { return allocated() >> 20; }) << 20;
  EXPECT_LT(after - std::min(after, before), std::size_t{8} << 20);
}

}  // namespace
}  // namespace quorl::server
