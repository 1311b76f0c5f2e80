#pragma once
// The client side of the user's sync server: signing in to an account (or registering
// there), and the vault: pull its hosts into a profile, push a profile's hosts into it,
// or both. The vault is one blob sealed with a pass phrase that only the user's devices
// know, so the server never sees a host; the merge happens here, newer wins.
//
// Every request is one exchange with an HTTP client of its own: 20 s for the whole of it
// (the core's `http` limit), redirects off, certificates checked against the program's
// built-in anchors. Tokens travel in the Authorization header only, never in an address,
// and plain http is refused unless it stays on this machine.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "outside/http.hpp"
#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {
class Store;
}

namespace quorl::sync {

using store::Scope;

// What a sync needs of the program it runs in: the store, a way onto the store's one
// thread (store work never runs on the loop's threads: a pull applies many hosts), and
// the settings of its HTTP requests (the core's `http` limit, its pool for libcurl's
// blocking work). Whatever `run_store` holds stays alive while the sync runs. `clock` is
// this machine's time as the sync compares it with the server's and with the times in
// the vault (tests hand in one that is off); none is the system clock.
struct Context {
  std::shared_ptr<store::Store> store;
  std::function<boost::asio::awaitable<void>(std::function<void()>)> run_store;
  outside::HttpOptions http;
  std::function<std::chrono::system_clock::time_point()> clock;
};

// Where and how one pull or push goes; made afresh for each, never stored.
struct SyncTarget {
  std::string url;  // base address
  Secret token;
  Secret passphrase;
};

// The account or the server profile's own secret of the scope. Errors: "Профиль
// повреждён — учётка не читается", "Сначала войдите на сервер Orvanel", "Сначала задайте
// парольную фразу синхронизации", the refusal of plain http to another machine, store errors.
Result<SyncTarget> sync_target(store::Store& store, const Scope& scope);

// The hosts a push sends: the user's own (model::users_own), in list order, each with its
// unsealed secrets; the first secret that does not open fails the whole list.
Result<std::vector<model::SyncedHost>> collect_synced_hosts(store::Store& store, const Scope& scope,
                                                            const std::vector<model::Host>& hosts);

// Deletions travel in the vault as dated marks beside the hosts (kept here for 90 days):
// a pull keeps the marks it finds, removes a host edited before its mark and never
// inserts one; an edit after the mark brings the host back and ends the mark. A push
// sends the profile's marks, its own deletions and those it pulled, with its hosts.
inline constexpr auto kMarkLife = std::chrono::days(90);

// {"applied": N}: N vault hosts and marks changed the store. 404 or an empty body is an
// empty vault.
boost::asio::awaitable<Result<json::Value>> pull(Context context, Scope scope);
// {"total": M}: M hosts sealed into the vault, which they and the marks replace whole.
boost::asio::awaitable<Result<json::Value>> push(Context context, Scope scope);
// {"applied": N, "total": M}: a pull, then, only when it succeeded, a push.
boost::asio::awaitable<Result<json::Value>> pull_then_push(Context context, Scope scope);

// How far this machine's clock is off the sync server's, by the Date of its answers,
// when it is off by more than a minute: the text the sync page shows ("Часы этого
// компьютера спешат на 10 мин — правки синхронизации могут теряться"). None when the
// clocks agree or no answer has told yet. Reads the store.
Result<std::optional<std::string>> clock_warning(store::Store& store, std::string_view user_id);

// What the account routes answer a registration or a login.
struct Token {
  Secret token;
  std::optional<std::string> userId;  // the account's id, from servers that say it
};
struct Setup {
  std::string otpauth;
  std::string key;
};
using Entry = std::variant<Token, Setup>;

struct Connected {
  std::string base;
  Entry entry;
};

// Signs in to (or, with an invitation word and no code, registers at) the sync server at
// `address` as pasted, after checking that it answers as one.
boost::asio::awaitable<Result<Connected>> connect_account(outside::HttpOptions http, std::string address,
                                                          std::string username, Secret password,
                                                          std::optional<Secret> secret,
                                                          std::optional<Secret> code);

// Whether a host change starts the profile's background sync: always for a server
// profile, otherwise when the user turned automatic sync on. Reads the store; a read that
// fails counts as no.
bool follows_host_changes(store::Store& store, const Scope& scope);

// The title of another profile of the user that already syncs `username` at `base`: a
// server profile of that account that has pulled its vault, or, when the user's own
// account is that one and has a pass phrase, the profile it syncs (`current`, or the local
// one while a server profile is current). A second profile of the same vault would stay
// empty: each pulled host's id is already held by the first. With `server_id` (the id the
// server's sign-in answered) an account also counts as the same when a stored one carries
// that id under the same name, whatever the spelling of its address.
Result<std::optional<std::string>> syncing_profile(store::Store& store, const std::string& user_id,
                                                   std::string_view current, std::string_view base,
                                                   std::string_view username,
                                                   std::optional<std::string_view> server_id = std::nullopt);

// The refusal of an address that would send passwords and tokens in clear to another
// machine; none for https and for http to a loopback address.
Status require_private_link(std::string_view base);

}  // namespace quorl::sync
