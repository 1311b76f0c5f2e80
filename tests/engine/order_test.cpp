// The order of the requests of one channel (engine/channel.hpp): inline rows take effect
// and are answered in frame order while store rows run beside them, off the loop.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/terminals/terminals.hpp"
#include "harness.hpp"
#include "memory/history.hpp"
#include "util/base64.hpp"

namespace quorl::engine {
namespace {

using testing::Harness;

// A terminal that keeps what was typed into it.
class TypedInto : public terminals::Shell {
 public:
  Status input(std::string bytes) override {
    std::lock_guard lock(lock_);
    typed_ += bytes;
    return {};
  }
  Status resize(std::uint16_t, std::uint16_t) override { return {}; }
  std::optional<std::string> host_id() const override { return std::nullopt; }
  std::string typed() const {
    std::lock_guard lock(lock_);
    return typed_;
  }

 private:
  mutable std::mutex lock_;
  std::string typed_;
};

// Counts answers from any thread and lets the test wait for all of them.
class Answers {
 public:
  void add(bool ok, std::string method) {
    std::lock_guard lock(lock_);
    order_.push_back(std::move(method));
    failed_ += ok ? 0 : 1;
    changed_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return order_.size() >= n; });
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(lock_);
    return order_;
  }
  std::size_t failed() const {
    std::lock_guard lock(lock_);
    return failed_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::size_t failed_ = 0;
};

// Keystrokes pipelined without waiting for replies, mixed with requests that write the
// store, on a loop run by several threads as the server runs it.
TEST(Order, InlineRequestsOfAChannelTakeEffectAndAnswerInFrameOrder) {
  Harness h;
  auto user = h.core().store().users().create("ann", "pw-ann");
  ASSERT_TRUE(user);
  auto conn = Conn::create(h.shared_core(), [](json::Value) {});
  conn->set_user(*user);
  auto shell = std::make_shared<TypedInto>();
  terminals::part(*conn).add("s1", shell);
  auto channel = make_channel(conn, h.io());

  auto work = boost::asio::make_work_guard(h.io());
  std::vector<std::thread> loop;
  for (int i = 0; i < 4; ++i) loop.emplace_back([&] { h.io().run(); });

  Answers answers;
  std::string sent;
  std::vector<std::string> inline_sent;
  constexpr int kKeys = 400;
  std::size_t requests = 0;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = std::to_string(i) + ";";
    sent += key;
    json::Object params;
    params["sessionId"] = "s1";
    params["data"] = util::encode_base64(std::string_view(key));
    const std::string tag = "input " + std::to_string(i);
    inline_sent.push_back(tag);
    channel->dispatch("shell.input", std::move(params),
                      [&answers, tag](Result<json::Value> r) { answers.add(r.has_value(), tag); });
    ++requests;
    if (i % 20 == 0) {
      json::Object record;
      record["sessionId"] = "s1";
      record["command"] = "echo " + std::to_string(i);
      channel->dispatch("history.record", std::move(record),
                        [&answers](Result<json::Value> r) { answers.add(r.has_value(), "store"); });
      channel->dispatch("snippets.list", nullptr,
                        [&answers](Result<json::Value> r) { answers.add(r.has_value(), "store"); });
      requests += 2;
    }
  }
  ASSERT_TRUE(answers.wait_for(requests));
  work.reset();
  for (auto& t : loop) t.join();

  EXPECT_EQ(shell->typed(), sent);
  EXPECT_EQ(answers.failed(), 0u);
  std::vector<std::string> inline_answered;
  for (const auto& tag : answers.order())
    if (tag != "store") inline_answered.push_back(tag);
  EXPECT_EQ(inline_answered, inline_sent);
  auto history = quorl::memory::History(h.core().store().database()).list(user->id, std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), static_cast<std::size_t>(kKeys / 20));
}

std::atomic<std::thread::id> seen_store_thread;
Reply where_am_i(Call&) {
  seen_store_thread = std::this_thread::get_id();
  return nullptr;
}

// Store rows never run on a thread of the loop (here: the test's own thread runs it).
TEST(Order, StoreWorkRunsOffTheLoop) {
  MethodTable table;
  table.add(row<&where_am_i>("t.store", {}));
  Harness h;
  auto client = h.client(&table);
  ASSERT_TRUE(client.call("t.store"));
  EXPECT_NE(seen_store_thread.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorl::engine
