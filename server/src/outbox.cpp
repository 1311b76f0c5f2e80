#include "outbox.hpp"

#include <malloc.h>

#include <chrono>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "frame.hpp"

namespace quorl::server {

namespace asio = boost::asio;

namespace {

// What the channel's producers hold: it does not keep the outbox (and so the socket)
// alive; once the session is over nothing is full and nobody waits.
class OutboxBacklog final : public util::Backlog {
 public:
  explicit OutboxBacklog(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  bool full() const override {
    auto o = outbox_.lock();
    return o && o->full();
  }
  void when_room(std::function<void()> resume) override {
    if (auto o = outbox_.lock())
      o->when_room(std::move(resume));
    else
      resume();
  }

 private:
  std::weak_ptr<Outbox> outbox_;
};

// Freed memory goes back to the system once a burst of sending is over (thousands of large
// replies, a terminal flood): glibc keeps what its arenas freed for reuse, and after such a
// burst that stays tens or hundreds of MiB. Not during the burst: giving pages back only to
// fault them in again at the next reply costs more than it saves.
constexpr auto kQuietBeforeTrim = std::chrono::seconds(2);

using TrimClock = std::chrono::steady_clock;
std::atomic<TrimClock::rep> last_burst{0};
std::atomic<bool> trim_pending{false};

// Lets the next burst arm a trim again, also when the wait is dropped with its loop.
struct TrimTicket {
  ~TrimTicket() { trim_pending.store(false); }
};

void wait_for_quiet(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<TrimTicket> ticket) {
  timer->async_wait([timer, ticket](const boost::system::error_code&) mutable {
    const TrimClock::time_point last{TrimClock::duration(last_burst.load())};
    if (TrimClock::now() < last + kQuietBeforeTrim) {
      timer->expires_at(last + kQuietBeforeTrim);
      wait_for_quiet(std::move(timer), std::move(ticket));
      return;
    }
    ticket.reset();
    ::malloc_trim(0);
  });
}

void trim_when_quiet(const asio::any_io_executor& executor) {
  last_burst.store(TrimClock::now().time_since_epoch().count());
  if (trim_pending.exchange(true)) return;
  wait_for_quiet(std::make_shared<asio::steady_timer>(executor, kQuietBeforeTrim), std::make_shared<TrimTicket>());
}

// Sent since the last trim before another is worth it.
constexpr std::size_t kTrimAfter = std::size_t{8} << 20;

// The main arena and one more: enough that the loop's threads rarely wait on each other in
// malloc. Measured with 1,000 pipelined hosts.list of 10,000 hosts: 5 s after the burst
// 52.5 MiB resident against 20.8 idle with glibc's default (8 per core), 33.4 with four,
// 23.4 with two; the peak stayed about 180 MiB either way.
constexpr int kMallocArenas = 2;

}  // namespace

// What an arena keeps free at its top before glibc gives it back right away. The default
// (128 KiB) is below two of a terminal flood's events (each up to 87 KiB of text), so every
// free at the top of the heap gave pages back that the next event faulted in again: in a
// flood, a sixteenth of the time went to that. The trim after a burst above still gives all
// of it back once the burst is over.
constexpr int kTrimThreshold = 4 << 20;

void limit_malloc_arenas() {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

Outbox::Outbox(std::shared_ptr<WsConn> conn) : conn_(std::move(conn)), wake_(conn_->executor()) {}

void Outbox::start() {
  conn_->pace({kHighMark, kLowMark}, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->written();
  });
}

void Outbox::push(std::string frame) {
  const std::size_t n = frame.size();
  conn_->send(std::move(frame));
  count_sent(n);
}

void Outbox::request_started() { in_flight_.fetch_add(1); }

void Outbox::answer(std::string frame, bool held) {
  const std::size_t n = frame.size();
  if (held)
    conn_->send_held(std::move(frame));
  else
    conn_->send(std::move(frame));
  answered(n);
}

void Outbox::answer_around(std::string before, std::unique_ptr<const WsConn::Kept> middle, std::string after) {
  const std::size_t n = before.size() + (middle ? middle->text().size() : 0) + after.size();
  conn_->send_around(std::move(before), std::move(middle), std::move(after));
  answered(n);
}

// An answer of `n` bytes was queued: one request fewer is in flight.
void Outbox::answered(std::size_t n) {
  count_sent(n);
  in_flight_.fetch_sub(1);
  poke_reader();
}

// A message the socket took at once never passes the writer, so written() does not see
// the burst it belongs to: the count arms the trim here as well.
void Outbox::count_sent(std::size_t n) {
  if (sent_.fetch_add(n) + n < kTrimAfter) return;
  if (conn_->queued() == 0) trim_soon();
}

void Outbox::trim_soon() {
  sent_.store(0);
  trim_when_quiet(conn_->executor());
}

engine::EventSink Outbox::event_sink() {
  return [weak = weak_from_this()](json::Value event) {
    auto self = weak.lock();
    if (!self) return;
    try {
      self->push(ws::write_event(event));
    } catch (const std::exception&) {
      // An event that cannot be written is skipped; the next one is tried.
    }
  };
}

std::shared_ptr<util::Backlog> Outbox::backlog() { return std::make_shared<OutboxBacklog>(weak_from_this()); }

void Outbox::when_room(std::function<void()> resume) {
  {
    std::lock_guard lock(mu_);
    // Read under the lock that written() takes after the queue falls below its low mark,
    // so a producer that saw it full is always in the list that written() releases.
    if (!closed_.load() && conn_->full()) {
      waiters_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

void Outbox::release_waiters() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    if (!closed_.load() && conn_->full()) return;
    ready.swap(waiters_);
  }
  for (auto& r : ready) r();
}

void Outbox::written() {
  release_waiters();
  poke_reader();
  if (sent_.load() >= kTrimAfter && conn_->queued() == 0) trim_soon();
}

bool Outbox::requests_fit() const { return conn_->queued() <= kRequestCap && in_flight_.load() < kMaxInFlight; }

void Outbox::poke_reader() {
  if (reader_waiting_.exchange(false))
    asio::post(conn_->executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

asio::awaitable<void> Outbox::room_for_requests() {
  boost::system::error_code ec;
  while (!closed_.load() && !requests_fit()) {
    reader_waiting_.store(true);
    // A poke after this check is posted to the strand, so it reaches the wait below.
    if (requests_fit()) break;
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  reader_waiting_.store(false);
}

void Outbox::close() {
  closed_.store(true);
  conn_->close_output();
  release_waiters();
  wake_.cancel();
}

}  // namespace quorl::server
