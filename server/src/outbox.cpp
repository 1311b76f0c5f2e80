#include "outbox.hpp"

#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace

Outbox::Outbox(std::shared_ptr<WsConn> conn) : conn_(std::move(conn)), wake_(conn_->executor()) {}

void Outbox::start() {
  conn_->pace({kHighMark, kLowMark}, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->written();
  });
}

void Outbox::push(std::string frame) { conn_->send(std::move(frame)); }

void Outbox::request_started() { in_flight_.fetch_add(1); }

void Outbox::answer(std::string frame) {
  conn_->send(std::move(frame));
  in_flight_.fetch_sub(1);
  poke_reader();
}

engine::EventSink Outbox::event_sink() {
  return [weak = weak_from_this()](json::Value event) {
    auto self = weak.lock();
    if (!self) return;
    try {
      self->push(json::write(event, json::Order::Declared));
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
