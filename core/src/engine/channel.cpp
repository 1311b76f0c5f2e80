/*
 * Carries each request from a channel to its one answer. ChannelImpl::dispatch wraps the callback
 * in a ReplyOnce, calls begin, and then either answers at once or spawns the rest as a coroutine
 * on the io_context; exceptions become error replies on both paths. EngineImpl opens channels over
 * new Conns that share one Core, and sync and publish get their loop before a channel or an engine
 * is handed out.
 */
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "engine/conn.hpp"
#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "engine/publish/publish.hpp"
#include "engine/sync/part.hpp"
#include "ssh/client.hpp"
#include "store/store.hpp"
#include "util/log.hpp"

namespace quorl::engine {

namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "quorl_core::engine";

// Makes sure a request is answered exactly once: by its result, by the error of an
// exception that escaped the method, or, when the task is dropped unfinished (the
// io_context stopped and was destroyed), by an error when the last holder lets go.
class ReplyOnce {
 public:
  explicit ReplyOnce(ReplyFn done) : done_(std::move(done)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    // Reached when the last holder goes without an answer, for example when the completion handler
    // is destroyed unrun; a normal reply has already emptied done_.
    if (done_) answer(fail("запрос прерван: ядро останавливается"));
  }
  void answer(Result<json::Value> reply) {
    if (!done_) return;
    // Emptied before the call, so neither a second answer nor the destructor can deliver again,
    // even if the callback throws.
    auto done = std::exchange(done_, nullptr);
    try {
      // A throwing callback is logged and swallowed: answer also runs from the destructor, where
      // an escaping exception would end the process.
      done(std::move(reply));
    } catch (const std::exception& e) {
      QLOG_ERROR(kTarget, "ответ не отправлен: {}", e.what());
    } catch (...) {
      QLOG_ERROR(kTarget, "ответ не отправлен");
    }
  }

 private:
  ReplyFn done_;
};

Error unexpected_error(std::exception_ptr e) {
  try {
    // An exception_ptr can be inspected only by rethrowing it; what does not derive from
    // std::exception has no text to pass on.
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return Error(ex.what()).wrap("внутренняя ошибка ядра");
  } catch (...) {
    return Error("внутренняя ошибка ядра");
  }
}

// A method that threw still gets its one answer.
void answer_unexpected(ReplyOnce& reply, const std::string& method, std::exception_ptr e) {
  Error err = unexpected_error(std::move(e));
  QLOG_ERROR(kTarget, "метод {} упал: {}", method, err.text());
  reply.answer(std::unexpected(std::move(err)));
}

// The rest of a request that did not finish while it was begun; it owns the call.
asio::awaitable<Reply> finish_owned(const Method* row, std::unique_ptr<Call> call) {
  // finish gets plain references, so the Call must live until the wait ends; the by-value
  // parameter keeps it in the coroutine frame.
  co_return co_await finish(*row, *call);
}

class ChannelImpl final : public Channel {
 public:
  // The table is kept by reference, so one passed in must outlive the channel; null selects
  // methods().
  ChannelImpl(std::shared_ptr<Conn> conn, asio::io_context& io, const MethodTable* table)
      : conn_(std::move(conn)), io_(io), table_(table != nullptr ? *table : methods()) {}

  void dispatch(std::string method, json::Value params, ReplyFn done) override {
    auto reply = std::make_shared<ReplyOnce>(std::move(done));
    // Copied first, since method is moved into begin and the error log still needs the name.
    std::string name = method;
    try {
      Begun begun = begin(table_, conn_, std::move(method), std::move(params));
      if (begun.answer) {
        reply->answer(std::move(*begun.answer));
        return;
      }
      // The handler shares ownership of reply, and co_spawn hands it either the exception or the
      // result.
      asio::co_spawn(io_, finish_owned(begun.row, std::move(begun.call)),
                     [reply, name](std::exception_ptr e, Reply result) {
                       if (e) {
                         answer_unexpected(*reply, name, std::move(e));
                         return;
                       }
                       reply->answer(std::move(result));
                     });
    } catch (...) {
      // Covers a throw from begin or from co_spawn itself; if an answer already went out,
      // ReplyOnce drops this one.
      answer_unexpected(*reply, name, std::current_exception());
    }
  }

  bool signed_in() const override { return conn_->user().has_value(); }

 private:
  std::shared_ptr<Conn> conn_;
  asio::io_context& io_;
  const MethodTable& table_;
};

class EngineImpl final : public Engine {
 public:
  EngineImpl(std::shared_ptr<Core> core, asio::io_context& io) : core_(std::move(core)), io_(io) {}

  std::shared_ptr<Channel> open_channel(EventSink events) override {
    return make_channel(Conn::create(core_, std::move(events)), io_);
  }
  std::shared_ptr<Channel> open_paced_channel(EventSink events, std::shared_ptr<util::Backlog> backlog,
                                              std::string peer = {},
                                              const asio::any_io_executor* home = nullptr) override {
    auto conn = Conn::create(core_, std::move(events), std::move(backlog), std::move(peer));
    // Set while the Conn is still local to this function, so no request can run on it earlier.
    if (home != nullptr) conn->set_home(*home);
    return make_channel(std::move(conn), io_);
  }

  // Publishing that the local user left on comes back; a failure is only logged.
  void resume_publishing() override {
    const auto& user = core_->local_user();
    if (!user) return;
    auto name = core_->store().state().get(user->id, "publish");
    // A failed read, no stored value and an empty value all end it here.
    if (!name || !*name || (*name)->empty()) return;
    if (auto published = publish::publish_now(core_, user->id, **name); !published)
      QLOG_WARN(kTarget, "не вернуть видимость компьютера: {}", published.error().text());
  }

  void end_connections() override { core_->connections()->end_all(); }

 private:
  std::shared_ptr<Core> core_;
  asio::io_context& io_;
};

}  // namespace

std::shared_ptr<Channel> make_channel(std::shared_ptr<Conn> conn, asio::io_context& io, const MethodTable* table) {
  // Set here as well as in make_engine, so a channel made without an engine has its loops too;
  // conn may be moved only after these uses.
  sync::set_loop(conn->core(), io.get_executor());  // the background sync after host changes runs there
  publish::set_loop(conn->core(), io.get_executor());
  return std::make_shared<ChannelImpl>(std::move(conn), io, table);
}

std::shared_ptr<Engine> make_engine(std::shared_ptr<Core> core, asio::io_context& io) {
  sync::set_loop(*core, io.get_executor());
  publish::set_loop(*core, io.get_executor());
  return std::make_shared<EngineImpl>(std::move(core), io);
}

Result<std::shared_ptr<Engine>> open_engine(const EngineConfig& config, asio::io_context& io) {
  auto core = QTRY(Core::open(config.data_dir, config.local, config.ensure_user));
  // The guard goes in before the engine exists, so no channel can take a sign-in ahead of it.
  if (config.login_guard) {
    core->set_login_guard(config.login_guard);
  } else {
    QLOG_WARN(kTarget, "ядро открыто без охраны входа: auth.login не считает промахи");
  }
  return make_engine(std::move(core), io);
}

}  // namespace quorl::engine
