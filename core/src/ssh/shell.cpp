/*
 * Opens shell channels on an SSH connection and runs terminals on them by posting work to the
 * connection's actor. A channel is known by its id, owned first by the ShellChannel from
 * open_shell and, after spawn, by the Shell. Shell and actor meet in a ShellLink, which holds the
 * client and tells whether the terminal has ended.
 */
#include "ssh/shell.hpp"

#include <boost/asio/this_coro.hpp>

#include "ssh/actor_call.hpp"
#include "ssh/session_actor.hpp"

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Deliver;
using detail::ShellLink;

namespace {

// Captures only the id, so a close still waiting to run does not itself hold the client.
void close_channel(const ClientHandle& client, std::uint64_t id) {
  client->actor()->post([id](Actor* a) {
    if (a) a->shell_close(id);
  });
}

}  // namespace

// The id is zero in a channel that was moved from or given to a terminal, and then nothing is
// closed.
ShellChannel::~ShellChannel() {
  if (client_ && id_ != 0) close_channel(client_, id_);
}

asio::awaitable<Result<ShellChannel>> open_shell(ClientHandle client, std::uint16_t cols, std::uint16_t rows) {
  auto executor = co_await asio::this_coro::executor;
  detail::StartFn<Result<std::uint64_t>> start = [cols, rows](Actor& a, Deliver<Result<std::uint64_t>> done) {
    a.open_shell(cols, rows, std::move(done));
  };
  Result<std::uint64_t> gone = fail("соединение закрыто");
  auto id = co_await detail::actor_call<Result<std::uint64_t>>(client->actor(), std::move(start), std::move(gone));
  QCO_CHECK(id);
  co_return ShellChannel(std::move(client), *id, std::move(executor));
}

Shell::Shell(std::string host_id, std::shared_ptr<ShellLink> link, std::uint64_t id)
    : host_id_(std::move(host_id)), link_(std::move(link)), id_(id) {}

Shell::~Shell() {
  // An ended terminal has nothing left to close; otherwise the channel is closed and the
  // connection let go of here (its end, when this was its last holder, waits for that).
  if (auto client = link_->get()) close_channel(client, id_);
}

ClientHandle Shell::client() const { return link_->get(); }

bool Shell::ended() const { return link_->ended.load(); }

Status Shell::input(std::string bytes) {
  auto client = link_->ended.load() ? nullptr : link_->get();
  if (!client) return fail("сессия уже закрыта");
  // Success means the bytes were posted, not written: if the actor is gone when this runs, they
  // are dropped.
  client->actor()->post([id = id_, bytes = std::move(bytes)](Actor* a) mutable {
    if (a) a->shell_input(id, std::move(bytes));
  });
  return {};
}

Status Shell::resize(std::uint16_t cols, std::uint16_t rows) {
  auto client = link_->ended.load() ? nullptr : link_->get();
  if (!client) return fail("сессия уже закрыта");
  client->actor()->post([id = id_, cols, rows](Actor* a) {
    if (a) a->shell_resize(id, cols, rows);
  });
  return {};
}

std::unique_ptr<Shell> spawn(std::string session_id, std::string host_id, ClientHandle client, ShellChannel channel,
                             term::EventSink events, std::shared_ptr<util::Backlog> backlog) {
  auto link = std::make_shared<ShellLink>();
  link->client = client;
  link->executor = std::move(channel.executor_);
  // Without the zero, the destructor of the channel parameter would post a close for the terminal
  // just started.
  auto id = std::exchange(channel.id_, 0);  // the terminal owns the channel now
  // The actor gets a weak link; a strong one would keep the client in it alive for as long as the
  // actor held it.
  client->actor()->post([id, session_id = std::move(session_id), events = std::move(events),
                         backlog = std::move(backlog), weak = std::weak_ptr<ShellLink>(link)](Actor* a) mutable {
    if (a) {
      a->attach_shell(id, std::move(session_id), std::move(events), std::move(weak), std::move(backlog));
    } else {
      // With the actor gone, the sink still gets its Exit, without a code, and then Closed.
      if (auto l = weak.lock()) l->end();
      if (events) {
        events(term::Exit{});
        events(term::Closed{});
      }
    }
  });
  return std::make_unique<Shell>(std::move(host_id), std::move(link), id);
}

}  // namespace quorl::ssh
