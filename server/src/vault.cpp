// Route sign-in (a session token in the Authorization header, or in the query for the
// relay's WebSockets) and the vault: one opaque sealed blob per account, kept as padded
// base64 in the account's per-user keys. The server never looks inside it.
#include <optional>
#include <string>
#include <utility>

#include <boost/url/parse_query.hpp>

#include "routes.hpp"
#include "store/store.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace quorl::server {
namespace {

constexpr std::size_t kVaultLimit = 4 * 1024 * 1024;
constexpr std::string_view kVaultKey = "vault";
constexpr std::string_view kScheme = "Bearer ";

asio::awaitable<std::optional<model::User>> user_of(Exchange& ex, std::string_view token) {
  const AppState& st = *ex.state;
  if (!st.store) co_return std::nullopt;
  Secret copy{std::string(token)};
  std::optional<Result<model::User>> user;
  auto working = run_lookup(st, std::function<void()>([&] { user.emplace(st.store->users().by_token(copy.view())); }));
  co_await std::move(working);
  if (!user || !*user) co_return std::nullopt;
  // The connection has proved an account: it moves to its address's larger share.
  if (ex.place) ex.place->promote();
  co_return std::move(**user);
}

}  // namespace

asio::awaitable<std::optional<model::User>> bearer(Exchange& ex) {
  const auto& req = ex.request();
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) co_return std::nullopt;
  const std::string_view value = it->value();
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) co_return std::nullopt;
  }
  if (!value.starts_with(kScheme)) co_return std::nullopt;
  co_return co_await user_of(ex, util::trim(value.substr(kScheme.size())));
}

asio::awaitable<std::optional<model::User>> ticket(Exchange& ex) {
  // The query carries the token: it is read here and never logged.
  Secret token;
  const std::string query(ex.query);  // Boost.URL reads up to a NUL, past a view's end
  if (auto params = boost::urls::parse_query(query)) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    for (const auto& p : *params) {
      if (p.key.decode(opts) == "token") token = Secret(p.has_value ? p.value.decode(opts) : std::string());
    }
  }
  co_return co_await user_of(ex, util::trim(token.view()));
}

asio::awaitable<Reply> store_vault_get(Exchange& ex) {
  auto user = co_await bearer(ex);
  if (!user) co_return empty_reply(ex, http::status::unauthorized);
  const AppState& st = *ex.state;
  std::optional<Result<std::optional<std::string>>> stored;
  std::optional<Result<Bytes>> bytes;
  auto working = run_lookup(st, std::function<void()>([&] {
    stored.emplace(st.store->state().get(user->id, kVaultKey));
    if (*stored && **stored) bytes.emplace(util::decode_base64(***stored));
  }));
  co_await std::move(working);
  if (!stored || !*stored) co_return empty_reply(ex, http::status::internal_server_error);
  if (!**stored) co_return empty_reply(ex, http::status::not_found);
  if (!bytes || !*bytes) co_return empty_reply(ex, http::status::internal_server_error);
  co_return text_reply(ex, http::status::ok, std::string(as_text(**bytes)), "application/octet-stream");
}

asio::awaitable<Reply> store_vault_put(Exchange& ex) {
  // A declared length over the limit is refused before anything else, as the body would
  // be; the token is checked before the body is read, so nobody unknown makes the server
  // buffer megabytes.
  if (auto length = ex.parser.content_length(); length && *length > kVaultLimit) {
    co_return empty_reply(ex, http::status::payload_too_large);
  }
  auto user = co_await bearer(ex);
  if (!user) co_return empty_reply(ex, http::status::unauthorized);
  auto body = co_await read_body(ex, kVaultLimit);
  if (body.fault == Body::Fault::TooLarge) co_return empty_reply(ex, http::status::payload_too_large);
  if (body.fault == Body::Fault::Broken) co_return empty_reply(ex, http::status::bad_request);
  const AppState& st = *ex.state;
  std::optional<Status> saved;
  auto working = run_lookup(st, std::function<void()>([&] {
    saved.emplace(st.store->state().set(user->id, kVaultKey, util::encode_base64(body.bytes)));
  }));
  co_await std::move(working);
  if (!saved || !*saved) co_return empty_reply(ex, http::status::internal_server_error);
  http::response<http::empty_body> done{http::status::no_content, ex.request().version()};
  stamp_date(done);
  done.keep_alive(ex.keep_alive());  // and no Content-Length: a 204 has no body to measure
  co_return http::message_generator(std::move(done));
}

}  // namespace quorl::server
