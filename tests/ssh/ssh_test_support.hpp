#pragma once
// What the SSH suites share: an io_context on a thread of its own, a trust store in
// memory, a page queue whose fill the test sets, and a recorder of terminal events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fixtures/ssh_peers.hpp"
#include "ssh/client.hpp"
#include "ssh/terminal_events.hpp"
#include "util/backlog.hpp"

namespace quorl::testing {

// Runs coroutines to their end from the test thread; the loop keeps running in between
// (bridged connections need it all the time). SSH connections made for it are counted in
// connections() and end before the loop goes: a connection's thread delivers into the
// loop, and a wait it still holds (a forward's copy whose stop never got to run) keeps
// the connection up and would wake into the freed loop once it ended.
class IoThread {
 public:
  IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    connections_->end_all();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future).get();
  }
  boost::asio::io_context& io() { return io_; }
  // Where the SSH connections that deliver into this loop are counted (ConnectOptions).
  const std::shared_ptr<ssh::Connections>& connections() const { return connections_; }

 private:
  std::shared_ptr<ssh::Connections> connections_ = std::make_shared<ssh::Connections>();
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Trust on first use, one fingerprint per host id, like the store.
class MemoryTrust {
 public:
  ssh::HostKeyCheck check() {
    return [this](const std::string& host_id, const std::string& fp) -> Result<bool> {
      std::lock_guard lock(mu_);
      auto [it, inserted] = stored_.emplace(host_id, fp);
      return inserted || it->second == fp;
    };
  }
  std::optional<std::string> stored(const std::string& host_id) {
    std::lock_guard lock(mu_);
    auto it = stored_.find(host_id);
    if (it == stored_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> stored_;
};

// A page queue whose fill the test sets; it keeps the terminal's resume until told to run it.
class TestBacklog final : public util::Backlog {
 public:
  bool full() const override { return full_.load(); }
  void when_room(std::function<void()> resume) override {
    std::lock_guard lock(mu_);
    if (!full_.load()) return resume();
    waiting_.push_back(std::move(resume));
  }
  bool has_waiter() {
    std::lock_guard lock(mu_);
    return !waiting_.empty();
  }
  void make_room() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mu_);
      full_.store(false);
      ready.swap(waiting_);
    }
    for (auto& r : ready) r();
  }

 private:
  std::atomic<bool> full_{true};
  std::mutex mu_;
  std::vector<std::function<void()>> waiting_;
};

// Collects a terminal's events; waits are bounded so a broken terminal fails the test
// instead of hanging it.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  static std::shared_ptr<Recorder> make() { return std::make_shared<Recorder>(); }
  ssh::term::EventSink sink() {
    return [self = shared_from_this()](ssh::term::Event e) {
      std::lock_guard lock(self->mu_);
      // Output is lent for the call only: the recorder keeps its own copy.
      if (auto* o = std::get_if<ssh::term::Output>(&e)) o->bytes = self->kept_.emplace_back(o->bytes);
      self->events_.push_back(std::move(e));
      self->cv_.notify_all();
    };
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return output_locked();
  }
  bool wait_output(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return output_locked().find(needle) != std::string::npos; });
  }
  bool wait_closed(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !events_.empty() && std::holds_alternative<ssh::term::Closed>(events_.back()); });
  }
  std::vector<ssh::term::Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The terminal's ending: exactly one Exit directly followed by Closed, at the end.
  std::optional<ssh::term::Exit> ending() {
    std::lock_guard lock(mu_);
    std::size_t exits = 0, closes = 0;
    for (auto& e : events_) {
      exits += std::holds_alternative<ssh::term::Exit>(e);
      closes += std::holds_alternative<ssh::term::Closed>(e);
    }
    auto n = events_.size();
    if (exits != 1 || closes != 1 || n < 2 || !std::holds_alternative<ssh::term::Closed>(events_[n - 1]) ||
        !std::holds_alternative<ssh::term::Exit>(events_[n - 2]))
      return std::nullopt;
    return std::get<ssh::term::Exit>(events_[n - 2]);
  }

 private:
  std::string output_locked() {
    std::string out;
    for (auto& e : events_)
      if (auto* o = std::get_if<ssh::term::Output>(&e)) out += o->bytes;
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ssh::term::Event> events_;
  std::deque<std::string> kept_;  // the bytes of every Output in events_; never moved
};

inline model::Host test_host(int port, model::AuthKind kind = model::AuthKind::Password,
                             std::optional<std::string> key_path = std::nullopt, std::string id = "host-1") {
  model::Host h;
  h.id = std::move(id);
  h.name = "Тестовый";
  h.hostname = "127.0.0.1";
  h.port = static_cast<std::uint16_t>(port);
  h.username = fixtures::kTestUser;
  h.authKind = kind;
  h.keyPath = std::move(key_path);
  return h;
}

inline model::HostSecrets password_secrets(std::string pw = fixtures::kTestPassword) {
  model::HostSecrets s;
  s.password = Secret(std::move(pw));
  return s;
}

#define QUORL_REQUIRE_TEST_USER()                                                                        \
  do {                                                                                                    \
    if (!::quorl::fixtures::test_user_exists())                                                           \
      GTEST_SKIP() << "the local account qtest is missing (scripts/setup makes it when run as root)";      \
  } while (0)

}  // namespace quorl::testing
