#pragma once
// The boundary between the core server and the engine. The server knows only these
// two interfaces: it opens one Channel per /rpc socket and hands every request to it.
// Keeping Asio out of this header keeps the server's and the engine's heavy code apart.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "util/backlog.hpp"
#include "util/error.hpp"

namespace boost::asio {
class io_context;
}

namespace quorl::engine {

// Receives every event the channel's work pushes (shell output, trace lines, transfer
// progress). Each event is a JSON object in its declared key order, first key "event".
// Callable from any thread; never blocks.
using EventSink = std::function<void(json::Value event)>;

// The reply to one request: the method's result, or its error. Called exactly once.
using ReplyFn = std::function<void(Result<json::Value>)>;

class Channel {
 public:
  virtual ~Channel() = default;
  // Starts one request; `done` gets its one answer, now or later, from any thread.
  //
  // The order of the requests of one channel. The socket calls dispatch in frame order,
  // and dispatch starts each request before it returns: the method is looked up, its
  // gates are passed and its parameters read, in that order, request after request.
  // An inline row (typing into a terminal, resizing it, closing it) also does its work
  // and is answered before dispatch returns. So inline requests take effect and are
  // answered in frame order: the keystrokes of one terminal arrive in the order typed.
  // Every other request does its work afterwards, beside the requests after it — store
  // rows on the store's thread, blocking rows on the blocking pool, waiting rows as
  // coroutines on the loop — and these complete in any order, among themselves and
  // against later inline requests. A client that needs one answer before the next
  // request waits for it.
  virtual void dispatch(std::string method, json::Value params, ReplyFn done) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::shared_ptr<Channel> open_channel(EventSink events) = 0;
  // The same, with the fill of the socket's outgoing queue: the channel's terminals stop
  // reading while it is full (util/backlog.hpp). Without one they never wait.
  virtual std::shared_ptr<Channel> open_paced_channel(EventSink events, std::shared_ptr<util::Backlog> backlog) {
    (void)backlog;
    return open_channel(std::move(events));
  }
  // Resumes publishing this machine when the local user left it on; failures are logged only.
  virtual void resume_publishing() {}
};

// The failed-sign-in counter that the server keeps for its account routes. auth.login
// counts its misses in the same one, so guessing is not cheaper through /rpc.
// Names are passed exactly as received; the guard makes its own key from them.
class LoginGuard {
 public:
  virtual ~LoginGuard() = default;
  // The time the name stays locked, or none when it may try now. An admitted attempt
  // counts as in flight until miss, pass or drop ends it, so attempts made side by side
  // can't get past the count.
  virtual std::optional<std::chrono::nanoseconds> allow(std::string_view name) = 0;
  // A wrong password or a wrong code.
  virtual void miss(std::string_view name) = 0;
  // A sign-in that succeeded: the name starts afresh.
  virtual void pass(std::string_view name) = 0;
  // An admitted attempt that ended with neither (the store failed): it stops counting.
  virtual void drop(std::string_view) {}

  // The refusal while a name is locked; it names the whole seconds left plus one, so
  // 29.4 s left reads 30 and exactly 30 s reads 31.
  static std::string lock_text(std::chrono::nanoseconds left) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
    return "Слишком много попыток, ещё " + std::to_string(secs) + " с";
  }
};

struct EngineConfig {
  std::filesystem::path data_dir;
  bool local = false;
  bool ensure_user = false;
  // Set by the server; none (tests, tools) means auth.login is not rate-limited.
  std::shared_ptr<LoginGuard> login_guard;
};

// Opens the store and the Core (Core::open) and returns the engine that serves channels.
// The io_context runs every task the engine starts; it must outlive the engine.
Result<std::shared_ptr<Engine>> open_engine(const EngineConfig& config, boost::asio::io_context& io);

}  // namespace quorl::engine
