// Sign-in on the channel: whether the core has users, the first user, password sign-in
// and coming back with a session token. The only methods that set a channel's user.
#include <mutex>
#include <optional>

#include "crypto/totp.hpp"
#include "engine/auth/params.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace quorl::engine::auth {

namespace {

// The account routes' own refusals, so both ways of signing in answer alike.
constexpr std::string_view kNeedCode = "Нужен код из приложения";
constexpr std::string_view kBadCode = "Код не подходит";
constexpr std::string_view kNoEntry = "Не выдать вход";

json::Value signed_in(const std::string& token, const User& user) {
  json::Object out;
  out["token"] = token;
  out["user"] = form(user);
  return out;
}

Reply status(Call& call) {
  const auto count = QTRY(call.store().users().count());
  json::Object out;
  out["initialized"] = count > 0;
  if (auto user = call.conn->user()) {
    out["user"] = form(*user);
  } else {
    out["user"] = nullptr;
  }
  return out;
}

Reply bootstrap(Call& call, Credentials& creds) {
  // Checked before anything is counted or created: on a core anyone can reach, the first
  // account (the one that may read the server's log) needs the registration word.
  if (LoginGuard* guard = call.core().login_guard()) {
    QTRY(guard->admit_first(call.conn->peer(), creds.word ? creds.word->view() : std::string_view{}));
  }
  store::Store& store = call.store();
  User user;
  std::string token;
  {
    // The count and the creation of one call must not interleave with another's.
    std::lock_guard lock(call.core().bootstrap_lock());
    if (QTRY(store.users().count()) > 0) return fail("Пользователь уже создан, войдите");
    user = QTRY(store.users().create(creds.username, creds.password.view()));
    token = QTRY(store.users().issue_token(user.id));
  }
  call.conn->set_user(user);
  return signed_in(token, user);
}

// Misses count in the server's login guard, the same one its account routes use, so a
// name locked out there is locked out here and the other way round.
Reply login(Call& call, Credentials& creds) {
  LoginGuard* guard = call.core().login_guard();
  if (guard != nullptr) {
    if (auto left = guard->allow(creds.username)) return fail(LoginGuard::lock_text(*left));
  }
  auto user = call.store().users().authenticate(creds.username, creds.password.view());
  if (!user) {
    // Only a wrong name or password is a guess; a store that fails says nothing about
    // the password and must not lock the name.
    if (guard != nullptr) {
      if (user.error().code() == Errc::WrongSecret) {
        guard->miss(creds.username);
      } else {
        guard->drop(creds.username);
      }
    }
    return std::unexpected(std::move(user).error());
  }
  // Once the second factor is confirmed, this sign-in asks for the code as the account
  // routes do; the code is judged by the time the request came, and is good once.
  auto factor = call.store().users().totp(user->id);
  if (!factor) {
    if (guard != nullptr) guard->drop(creds.username);
    return fail(std::string(kNoEntry));
  }
  if (*factor && (*factor)->second) {
    const Secret& secret = (*factor)->first;
    const auto code = util::trim(creds.code ? creds.code->view() : std::string_view{});
    if (code.empty()) {
      if (guard != nullptr) guard->drop(creds.username);
      return fail(std::string(kNeedCode));
    }
    auto step = crypto::totp::accepted_step(secret.view(), code, call.arrived);
    if (!step || (guard != nullptr && !guard->spend_code(user->id, *step))) {
      if (guard != nullptr) guard->miss(creds.username);
      return fail(std::string(kBadCode));
    }
  }
  if (guard != nullptr) guard->pass(creds.username);
  auto token = QTRY(call.store().users().issue_token(user->id));
  call.conn->set_user(*user);
  return signed_in(token, *user);
}

// A password hash (both sign-in methods make one) takes a turn at the server's bounded
// hashing queue before it is queued for the pool: a flood of sign-ins over /rpc is refused
// at once past the caller's share instead of making every sign-in wait behind it.
template <Reply (*Work)(Call&, Credentials&)>
boost::asio::awaitable<Reply> hashing(Call& call) {
  std::shared_ptr<void> turn;
  if (LoginGuard* guard = call.core().login_guard()) {
    turn = guard->hashing_turn(call.conn->peer());
    if (!turn) co_return fail(std::string(LoginGuard::kHashingBusy));
  }
  std::optional<Reply> reply;
  auto working = call.core().run_blocking([&] { reply.emplace(Work(call, call.rec<Credentials>())); });
  co_await std::move(working);
  if (!reply) co_return fail(std::string(kNoEntry));
  co_return std::move(*reply);
}

Reply resume(Call& call, TokenParam& param) {
  auto user = QTRY(call.store().users().by_token(param.token.view()));
  call.conn->set_user(user);
  json::Object out;
  out["user"] = form(user);
  return out;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&status>("auth.status", {}));
  // Both hash a password (Argon2id): they run off the loop, each with a hashing turn.
  table.add(async_row<Credentials, &hashing<&bootstrap>>("auth.bootstrap", {Params}));
  table.add(async_row<Credentials, &hashing<&login>>("auth.login", {Params}));
  table.add(row<TokenParam, &resume>("auth.resume", {Params}));
}

}  // namespace quorl::engine::auth
