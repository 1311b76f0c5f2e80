#pragma once
// The sync server's routes beside /rpc and /health: the accounts (accounts.cpp) and the
// vault with route sign-in (vault.cpp), and what they share: a body read under a limit
// fixed per route, and blocking work kept off the loop. Inside the server library only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http.hpp"
#include "records/accounts.hpp"

namespace quorl::server {

asio::awaitable<Reply> store_hello(Exchange& ex);
asio::awaitable<Reply> store_register(Exchange& ex);
asio::awaitable<Reply> store_login(Exchange& ex);
asio::awaitable<Reply> store_vault_get(Exchange& ex);
asio::awaitable<Reply> store_vault_put(Exchange& ex);

// A request's body. A declared length above the limit is refused before a byte of the body
// is read; a chunked body is read up to the limit and refused once it goes over.
struct Body {
  enum class Fault { None, TooLarge, Broken };
  Fault fault = Fault::None;
  std::string bytes;  // the body; for Broken, why it could not be read
};
asio::awaitable<Body> read_body(Exchange& ex, std::size_t limit);

// Runs `work` on the server's hashing threads and resumes on the caller's executor; false
// when `work` threw (logged), so the route still answers. Only for work that holds a turn
// (Shares::take_turn): that is what bounds the queue.
asio::awaitable<bool> run_blocking(const AppState& state, std::function<void()> work);
// The same on the look-up thread: token look-ups and the vault, never behind a hash.
asio::awaitable<bool> run_lookup(const AppState& state, std::function<void()> work);

// The answer when no hashing turn is free: 503, kHashingBusyText and Retry-After.
http::message_generator hashing_busy(const Exchange& ex);

// Route sign-in. The user of the session token in the Authorization header ("Bearer "
// exactly, then the token); none refuses with 401 and an empty body.
asio::awaitable<std::optional<model::User>> bearer(Exchange& ex);
// The user of the session token in the query key `token` (the relay's WebSockets, which
// cannot set headers); none refuses with 401 and kTicketRefusal.
asio::awaitable<std::optional<model::User>> ticket(Exchange& ex);
inline constexpr std::string_view kTicketRefusal = "нужен вход";

// The refusal of a request that is not a WebSocket upgrade the WebSocket layer would take
// (checked before any sign-in); none for a good one.
std::optional<http::message_generator> refuse_handshake(const Exchange& ex);

// The device relay (relay_routes.cpp): GET /agent/list, and the WebSockets /agent/serve,
// /agent/join and /agent/stream.
asio::awaitable<Reply> agent_list(Exchange& ex);
asio::awaitable<Reply> agent_serve(Exchange& ex);
asio::awaitable<Reply> agent_join(Exchange& ex);
asio::awaitable<Reply> agent_stream(Exchange& ex);

}  // namespace quorl::server
