// The read loop of one /rpc socket and the one reply of each request.
#include "session.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "frame.hpp"
#include "outbox.hpp"
#include "util/log.hpp"

namespace quorl::server {
namespace {

namespace asio = boost::asio;

constexpr auto kWsTarget = "quorl_server::ws";
constexpr std::string_view kTyping = "shell.input";

// The one reply of one request. Whoever finishes first wins: the method's answer, an
// exception thrown while starting it, or, when the engine drops the request without an
// answer, the destructor; the page never waits for a reply that cannot come.
// Where a refusal is told: a line with the client's address, or, for a sign-in or a
// socket not signed in (what an outsider can repeat at will), a count in the watch.
struct Refusals {
  std::string client;
  std::shared_ptr<Watch> watch;
};

class PendingReply {
 public:
  PendingReply(std::weak_ptr<Outbox> outbox, std::uint64_t id, std::string method,
               std::shared_ptr<const Refusals> refusals, bool counted)
      : outbox_(std::move(outbox)),
        id_(id),
        method_(std::move(method)),
        refusals_(std::move(refusals)),
        counted_(counted || method_.starts_with("auth.")) {
    if (auto o = outbox_.lock()) o->request_started();
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!done_.load()) finish(std::unexpected(Error("внутренняя ошибка: запрос завершился без ответа")));
  }

  void finish(Result<json::Value> result) noexcept {
    if (done_.exchange(true)) return;
    // A keystroke's answer is nothing the page waits for, and its echo follows at once: it
    // is held to go out with the echo, in one write and one wake-up of the page.
    const bool held = result && method_ == kTyping;
    if (result && !held && send_long_as_is(*result)) return;
    std::string frame;
    try {
      if (result) {
        frame = ws::write_success(id_, std::move(*result));
      } else {
        tell(result.error());
        frame = ws::write_failure(id_, result.error());
      }
    } catch (const std::exception& e) {
      frame = ws::write_failure(id_, "error", std::string("внутренняя ошибка: ") + e.what());
    }
    if (auto o = outbox_.lock()) o->answer(std::move(frame), held);
  }

 private:
  // A long prewritten result (a listing of thousands of hosts is megabytes) goes out from
  // the value that holds it, between the answer's head and closing brace, rather than being
  // copied into an answer text first: with many such answers queued, that copy on the
  // socket's thread was what bounded how fast they went. A short one is copied as before.
  bool send_long_as_is(json::Value& result) noexcept {
    static constexpr std::size_t kLong = std::size_t{64} << 10;
    auto text = json::prewritten_text(result);
    if (!text || text->size() < kLong) return false;
    struct KeptValue final : WsConn::Kept {
      explicit KeptValue(json::Value v) : value(std::move(v)) {}
      std::string_view text() const override { return *json::prewritten_text(value); }
      json::Value value;
    };
    try {
      auto kept = std::make_unique<const KeptValue>(std::move(result));
      if (auto o = outbox_.lock()) o->answer_around(ws::success_head(id_), std::move(kept), "}");
    } catch (const std::exception&) {
      // Nothing was sent: the result may be gone, so the failure is the answer.
      if (auto o = outbox_.lock()) o->answer(ws::write_failure(id_, "error", "внутренняя ошибка"), false);
    }
    return true;
  }

  void tell(const Error& error) const {
    if (counted_ && refusals_->watch) {
      const auto& text = error.text();
      const auto kind = text == engine::LoginGuard::kHashingBusy ? Watch::Kind::Busy
                        : method_.starts_with("auth.")            ? Watch::Kind::WrongSignIn
                                                                  : Watch::Kind::Refused;
      refusals_->watch->count(kind, refusals_->client);
      return;
    }
    QLOG_WARN(kWsTarget, "отказ: {} method={} адрес={}", error.text(), method_, refusals_->client);
  }

  std::weak_ptr<Outbox> outbox_;
  std::uint64_t id_;
  std::string method_;
  std::shared_ptr<const Refusals> refusals_;
  bool counted_;
  std::atomic<bool> done_{false};
};

}  // namespace

asio::awaitable<void> run_session(std::shared_ptr<WsConn> conn, std::shared_ptr<engine::Engine> engine,
                                  SessionLink link) {
  auto outbox = std::make_shared<Outbox>(conn);
  std::weak_ptr<Outbox> weak = outbox;
  outbox->start();
  const auto home = conn->executor();
  auto refusals = std::make_shared<const Refusals>(Refusals{std::move(link.client), std::move(link.watch)});
  auto channel = engine->open_paced_channel(outbox->event_sink(), outbox->backlog(), std::move(link.peer), &home);

  for (;;) {
    // A socket that has signed in moves to its address's larger share (seen as the next
    // frame comes: a page that signed in goes on asking at once).
    if (link.signed_in && channel && channel->signed_in()) std::exchange(link.signed_in, nullptr)();
    // A client that does not read its replies is not read from either (outbox.hpp).
    co_await outbox->room_for_requests();
    auto message = co_await conn->read();
    if (!message) break;
    if (!message->text) continue;
    auto request = ws::read_request(message->data);
    if (!request) continue;
    // Frames are dispatched one at a time, in the order they were read, and the channel
    // returns before this loop reads on: a method that never suspends has done its work
    // by then (the order rule at engine::Channel::dispatch).
    auto pending = std::make_shared<PendingReply>(weak, request->id, request->method, refusals,
                                                  /*counted=*/!channel->signed_in());
    try {
      channel->dispatch(std::move(request->method), std::move(request->params),
                        [pending](Result<json::Value> result) { pending->finish(std::move(result)); });
    } catch (const std::exception& e) {
      pending->finish(std::unexpected(Error(std::string("внутренняя ошибка: ") + e.what())));
    } catch (...) {
      pending->finish(std::unexpected(Error("внутренняя ошибка")));
    }
  }
  // Running requests finish on their own; their replies find the queue closed.
  channel.reset();
  outbox->close();
}

}  // namespace quorl::server
