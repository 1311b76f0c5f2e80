#pragma once
// The boundary between the core server and the engine. The server knows only these
// two interfaces: it opens one Channel per /rpc socket and hands every request to it.
// Keeping Asio out of this header keeps the server's and the engine's heavy code apart.
#include <chrono>
#include <cstdint>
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
class any_io_executor;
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
  // Whether a user is signed in on the channel now (the server gives a signed-in socket a
  // larger share of its connections).
  virtual bool signed_in() const { return false; }
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::shared_ptr<Channel> open_channel(EventSink events) = 0;
  // The same, with the fill of the socket's outgoing queue: the channel's terminals stop
  // reading while it is full (util/backlog.hpp). Without one they never wait.
  // `peer` is the socket's remote address, for the counting of wrong registration words.
  // `home` is the executor the socket is read on, when it has a thread of its own: a local
  // terminal's output is read there too, by the thread that types into it. None: the
  // engine's loop reads it.
  virtual std::shared_ptr<Channel> open_paced_channel(EventSink events, std::shared_ptr<util::Backlog> backlog,
                                                      std::string peer = {},
                                                      const boost::asio::any_io_executor* home = nullptr) {
    (void)backlog;
    (void)peer;
    (void)home;
    return open_channel(std::move(events));
  }
  // Resumes publishing this machine when the local user left it on; failures are logged only.
  virtual void resume_publishing() {}
  // Ends every SSH connection the engine dialled and waits for their threads. The server
  // calls it once its loops have stopped and before it lets them go: a connection's thread
  // delivers into those loops, and a wait it holds keeps the connection alive.
  virtual void end_connections() {}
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

  // Whether the first account may be made (auth.bootstrap) by a caller at `peer` who
  // gives `word`. A core the desktop's own page reaches with its core token needs no
  // word; a core without a token needs the registration word, and with none set no first
  // account is made over the network. Wrong words count as wrong passwords do, per
  // address and in all. The refusal's text, or success.
  virtual Status admit_first(std::string_view peer, std::string_view word) {
    (void)peer;
    (void)word;
    return {};
  }
  // A turn at the server's bounded password hashing for a caller at `peer`, held until the
  // returned handle goes; none when the queue (or the caller's share of it) is full, and
  // the sign-in is then refused at once with kHashingBusy instead of queueing.
  virtual std::shared_ptr<void> hashing_turn(std::string_view peer) {
    (void)peer;
    return std::make_shared<bool>(true);
  }
  static constexpr std::string_view kHashingBusy = "сервер занят проверкой паролей, повторите через секунду";
  // A one-time code is good once: true when `step` is later than every step accepted for
  // `account` before (and it is remembered from now on), false for a code already used or
  // an older one.
  virtual bool spend_code(std::string_view account, std::uint64_t step) {
    (void)account;
    (void)step;
    return true;
  }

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
