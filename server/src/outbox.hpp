#pragma once
// The outgoing side of one /rpc session: replies and pushed events go, as whole messages,
// onto the socket's one queue (ws_conn.hpp), in the order they reach it. The queue is
// bounded by its fill, not by dropping anything:
//   - producers that can wait (terminals) see it through a Backlog and stop reading their
//     source between the high and the low mark;
//   - the session stops reading requests while the queue holds more than the request cap
//     or too many requests are still unanswered, so a client that never reads cannot make
//     the core build replies without end.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engine/channel.hpp"
#include "util/backlog.hpp"
#include "ws_conn.hpp"

namespace quorl::server {

// Caps glibc's malloc arenas for the process and raises the free top an arena keeps
// (outbox.cpp); call once, before the server's threads start. The trim after a burst
// (outbox.cpp) gives back the free pages of every arena but not the free top of a thread's
// own arena, and with one arena per busy thread those tops kept tens of MiB after a burst
// of large replies.
void limit_malloc_arenas();

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // The marks terminals pause and go on at. The high mark is what a slow page may have
  // waiting in the core per socket (plus one piece per terminal); small enough that Ctrl+C
  // typed during a flood shows soon, large enough that one gathered write stays large.
  static constexpr std::size_t kHighMark = std::size_t{512} << 10;
  static constexpr std::size_t kLowMark = std::size_t{128} << 10;
  // Requests are not read while more than this is queued (one reply may pass it alone)...
  static constexpr std::size_t kRequestCap = std::size_t{8} << 20;
  // ...or while this many requests are unanswered: a reply is built only once its request
  // is read, so without this bound a pipelined burst would outgrow any byte cap. Inline
  // requests (typing, resizing) are answered before the next read and never count; the
  // bound is set well above what a page keeps waiting at once (dials, file operations).
  static constexpr std::size_t kMaxInFlight = 16;

  explicit Outbox(std::shared_ptr<WsConn> conn);

  // Sets the socket's marks; before anything is pushed.
  void start();
  // Queues one whole message; from any thread. Dropped once the output has ended.
  void push(std::string frame);
  // A request was read and handed on; its answer comes through `answer`.
  void request_started();
  // Queues the answer of a started request; from any thread. A held answer (one the page
  // does not wait for: a keystroke's) may wait a little to go out with the next message.
  void answer(std::string frame, bool held = false);
  // The same for an answer whose long middle is sent from where it is (WsConn::send_around).
  void answer_around(std::string before, std::unique_ptr<const WsConn::Kept> middle, std::string after);
  // The sink for the channel's events: each is written in its declared key order and
  // queued like a reply. It holds the outbox weakly, so events after the end go nowhere.
  engine::EventSink event_sink();
  // The queue's fill as the channel's producers see it; it holds the outbox weakly.
  std::shared_ptr<util::Backlog> backlog();
  // Returns once the session may read the next request; on the connection's strand.
  boost::asio::awaitable<void> room_for_requests();
  // Drops what is queued, ends the output and lets every waiting producer go on; on the
  // connection's strand only.
  void close();

  bool full() const { return conn_->full(); }
  void when_room(std::function<void()> resume);

 private:
  bool requests_fit() const;
  void written();  // the strand, after every write
  void count_sent(std::size_t n);
  void answered(std::size_t n);
  void trim_soon();
  void poke_reader();
  void release_waiters();

  std::shared_ptr<WsConn> conn_;
  boost::asio::steady_timer wake_;  // the request reader's wait; the strand only
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> reader_waiting_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> sent_{0};  // bytes queued since memory was last given back
  std::mutex mu_;  // guards waiters_
  std::vector<std::function<void()>> waiters_;
};

}  // namespace quorl::server
