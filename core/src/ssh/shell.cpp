#include "ssh/shell.hpp"

#include "ssh/actor_call.hpp"
#include "ssh/session_actor.hpp"

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Deliver;

ShellChannel::~ShellChannel() {
  if (client_ && id_ != 0) client_->actor()->post([id = id_](Actor* a) {
    if (a) a->shell_close(id);
  });
}

asio::awaitable<Result<ShellChannel>> open_shell(ClientHandle client, std::uint16_t cols, std::uint16_t rows) {
  detail::StartFn<Result<std::uint64_t>> start = [cols, rows](Actor& a, Deliver<Result<std::uint64_t>> done) {
    a.open_shell(cols, rows, std::move(done));
  };
  Result<std::uint64_t> gone = fail("соединение закрыто");
  auto id = co_await detail::actor_call<Result<std::uint64_t>>(client->actor(), std::move(start), std::move(gone));
  if (!id) co_return fail(id.error());
  co_return ShellChannel(std::move(client), *id);
}

Shell::Shell(std::string host_id, ClientHandle client, std::uint64_t id, std::shared_ptr<std::atomic<bool>> ended)
    : host_id_(std::move(host_id)), client_(std::move(client)), id_(id), ended_(std::move(ended)) {}

Shell::~Shell() {
  client_->actor()->post([id = id_](Actor* a) {
    if (a) a->shell_close(id);
  });
}

Status Shell::input(std::string bytes) {
  if (ended_->load()) return fail("сессия уже закрыта");
  client_->actor()->post([id = id_, bytes = std::move(bytes)](Actor* a) mutable {
    if (a) a->shell_input(id, std::move(bytes));
  });
  return {};
}

Status Shell::resize(std::uint16_t cols, std::uint16_t rows) {
  if (ended_->load()) return fail("сессия уже закрыта");
  client_->actor()->post([id = id_, cols, rows](Actor* a) {
    if (a) a->shell_resize(id, cols, rows);
  });
  return {};
}

std::unique_ptr<Shell> spawn(std::string session_id, std::string host_id, ClientHandle client, ShellChannel channel,
                             term::EventSink events) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto id = channel.id_;
  channel.id_ = 0;  // the terminal owns the channel now
  client->actor()->post([id, session_id = std::move(session_id), events = std::move(events), ended](Actor* a) mutable {
    if (a) {
      a->attach_shell(id, std::move(session_id), std::move(events), ended);
    } else {
      ended->store(true);
      if (events) {
        events(term::Exit{});
        events(term::Closed{});
      }
    }
  });
  return std::make_unique<Shell>(std::move(host_id), std::move(client), id, std::move(ended));
}

}  // namespace quorl::ssh
