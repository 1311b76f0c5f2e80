/*
 * Runs a remote command by handing the request to the connection's actor and awaiting its callback
 * as a coroutine result.
 */
#include "ssh/exec.hpp"

#include "ssh/actor_call.hpp"
#include "ssh/session_actor.hpp"
#include "util/utf8.hpp"

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Deliver;

asio::awaitable<Result<std::string>> exec(ClientHandle client, std::string command, std::size_t cap) {
  detail::StartFn<Result<std::string>> start = [command = std::move(command), cap](
                                                    Actor& a, Deliver<Result<std::string>> done) mutable {
    a.exec(std::move(command), cap, std::move(done));
  };
  Result<std::string> gone = fail("соединение закрыто");
  auto raw = co_await detail::actor_call<Result<std::string>>(client->actor(), std::move(start), std::move(gone));
  QCO_CHECK(raw);
  // An invalid byte can become the three bytes of U+FFFD, so the text may come out longer than
  // `cap`.
  co_return util::decode_utf8_lossy(std::string_view(*raw));
}

}  // namespace quorl::ssh
