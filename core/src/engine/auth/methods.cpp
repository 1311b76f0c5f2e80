// Sign-in on the channel: whether the core has users, the first user, password sign-in
// and coming back with a session token. The only methods that set a channel's user.
#include <mutex>

#include "engine/methods.hpp"
#include "rpc/params_accounts.hpp"
#include "engine/replies.hpp"
#include "store/store.hpp"

namespace quorl::engine::auth {

namespace {

using rpc::Credentials;
using rpc::TokenParam;

constexpr std::string_view kBadLogin = "Неверное имя пользователя или пароль";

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
      if (user.error().message() == kBadLogin && user.error().causes().empty()) {
        guard->miss(creds.username);
      } else {
        guard->drop(creds.username);
      }
    }
    return std::unexpected(std::move(user).error());
  }
  if (guard != nullptr) guard->pass(creds.username);
  auto token = QTRY(call.store().users().issue_token(user->id));
  call.conn->set_user(*user);
  return signed_in(token, *user);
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
  // Both hash a password (Argon2id): they run off the loop.
  table.add(blocking_row<Credentials, &bootstrap>("auth.bootstrap", {Params}));
  table.add(blocking_row<Credentials, &login>("auth.login", {Params}));
  table.add(row<TokenParam, &resume>("auth.resume", {Params}));
}

}  // namespace quorl::engine::auth
