#include "outbox.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorl::server {

namespace asio = boost::asio;

Outbox::Outbox(std::shared_ptr<WsConn> conn) : conn_(std::move(conn)), wake_(conn_->executor()) {}

void Outbox::start() { asio::co_spawn(conn_->executor(), write_loop(), asio::detached); }

void Outbox::push(std::string frame) {
  asio::post(conn_->executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->closed_) return;
    self->out_.push_back(std::move(frame));
    self->wake_.cancel();
  });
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

void Outbox::close() {
  closed_ = true;
  out_.clear();
  wake_.cancel();
}

asio::awaitable<void> Outbox::write_loop() {
  auto self = shared_from_this();
  boost::system::error_code ec;
  for (;;) {
    if (out_.empty()) {
      if (closed_) break;
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    std::string frame = std::move(out_.front());
    out_.pop_front();
    if (!co_await conn_->write(frame)) {
      close();
      break;
    }
  }
}

}  // namespace quorl::server
