#pragma once
// The /rpc client of the tests and benchmarks: blocking, one socket driven from one thread.
// Beast and Asio stay inside ws_client.cpp, so a test that includes this header compiles
// like any other; only the library's own sources pay for the WebSocket.
//
//   fetch      one plain HTTP request
//   WsClient   one WebSocket, frames as they are (text, binary, with or without a time limit)
//   RpcSocket  requests by id over /rpc, events kept in order, pipelining
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace quorl::test {

// How long one frame may take before a wait gives up on it (a bound, not a measurement).
inline constexpr std::chrono::milliseconds kPatience{30'000};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A response as a test reads it.
struct HttpReply {
  int status = 0;
  Headers headers;
  std::string body;

  // The value of a header, its name in any case; empty when absent.
  std::string header(std::string_view name) const;
};

// One HTTP/1.1 request ("Host: 127.0.0.1" set) on a connection of its own to
// 127.0.0.1:port; for HEAD no body is read. Throws when nothing listens.
HttpReply fetch(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers = {});

// One WebSocket to 127.0.0.1, messages up to 64 MiB, Nagle off.
class WsClient {
 public:
  WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;
  ~WsClient();

  // Connects and asks for `target`; the handshake's response, 101 when admitted. Throws
  // when nothing listens.
  HttpReply open(std::uint16_t port, std::string_view target);
  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  // One binary message in a single frame however long (the sends above split a message
  // into frames of a few KiB).
  void send_binary_frame(std::string_view bytes);
  // The next message, however long it takes: the benchmarks' fast path. Throws once the
  // socket has ended.
  std::string read();
  // The next message, or none when none came within `limit` or the socket ended. A read
  // that runs out of time leaves the socket unusable.
  std::optional<std::string> read_for(std::chrono::milliseconds limit);
  // Whether the last message read was text.
  bool got_text() const;
  // A normal close; a socket that is already gone is no error.
  void close();

  // Sends a ping; its pong is seen by a later read.
  void ping(std::string_view payload = {});
  // Control frames seen by reads so far; may be asked from another thread than the reader.
  int pings_seen() const;
  int pongs_seen() const;
  // How the socket ended, as the last read that failed saw it: still open (or timed out),
  // a Close frame from the far end (its code, 0 for none, and reason), or an end without one.
  enum class End { Open, CloseFrame, Dropped };
  End end() const;
  int close_code() const;
  std::string close_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A reply as a test sees it: the result, or the error's code and message.
struct Answer {
  bool ok = false;
  json::Value result;
  std::string code;
  std::string message;
};

// A pushed event as it came: parsed, and its exact text.
struct Event {
  json::Value value;
  std::string text;
};

// One /rpc socket. Events read while waiting for anything are kept in order, parsed and
// as their exact text; shell output is gathered per session, the endings of sessions and
// the stages of traces in order. Replies read while waiting for another are kept by id,
// so requests may be pipelined: send() many, then answer() each. Every wait for a frame
// is bounded by kPatience; a missing reply or an unreadable frame fails the running test.
class RpcSocket {
 public:
  // Opens /rpc with the core token in the query (none: without one). Throws when the
  // server refuses the socket.
  explicit RpcSocket(std::uint16_t port, std::optional<std::string> token = std::nullopt);
  RpcSocket(const RpcSocket&) = delete;
  RpcSocket& operator=(const RpcSocket&) = delete;
  ~RpcSocket();

  // Sends a request and waits for its reply.
  Answer call(std::string_view method, json::Value params = nullptr);
  // The result of a call that must succeed.
  json::Value ok(std::string_view method, json::Value params = nullptr);

  // Sends a request without waiting; its id.
  std::uint64_t send(std::string_view method, json::Value params = nullptr);
  // The reply to a request sent earlier, waiting for it if it has not come yet.
  Answer answer(std::uint64_t id);

  // Reads frames until `done` holds; false when the server went quiet first.
  template <class Pred>
  bool wait(Pred done) {
    return wait_until(std::function<bool()>(std::move(done)));
  }
  bool wait_until(const std::function<bool()>& done);
  bool wait_output(const std::string& session, const std::string& needle);
  bool wait_closed(const std::string& session);

  // Every event so far, in order.
  const std::vector<Event>& events() const { return events_; }
  // The next event not yet taken by this call, reading for at most `limit`; none when
  // none came in time.
  std::optional<Event> next_event(std::chrono::milliseconds limit = kPatience);

  // What the shell of `session` has printed so far (shell.data, decoded).
  const std::string& output(const std::string& session) { return output_[session]; }
  // The exact texts of the events of one session (shell.exit, session.state), in order.
  std::vector<std::string> ending(const std::string& session) const;
  // The stages of "ssh.trace" events of one trace id, in order.
  std::vector<std::string> stages(const std::string& trace) const;
  std::size_t trace_events() const { return traces_.size(); }

  // The socket itself, for frames of a test's own making.
  WsClient& socket() { return ws_; }
  void close();

 private:
  enum class Frame { Event, Reply, Unreadable };
  std::optional<std::string> read_frame(std::chrono::milliseconds limit = kPatience);
  Frame keep(const std::string& text);
  void keep_event(const std::string& text, json::Value value);
  Answer await_reply(std::uint64_t id, std::string_view what);

  WsClient ws_;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Answer> replies_;
  std::vector<Event> events_;
  std::size_t taken_ = 0;
  std::map<std::string, std::string> output_;
  std::vector<std::pair<std::string, std::string>> endings_;
  std::vector<std::pair<std::string, std::string>> traces_;
  std::map<std::string, bool> closed_;
};

}  // namespace quorl::test
