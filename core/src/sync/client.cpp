// The account client and the vault exchange with the user's sync server.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "sync/client.hpp"

#include "crypto/passphrase.hpp"
#include "exchange/host_input.hpp"
#include "outside/http.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"
#include "records/sync.hpp"
#include "store/clock.hpp"
#include "store/store.hpp"
#include "sync/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "vault/address.hpp"

namespace quorl::sync {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorl_core::engine";
constexpr std::string_view kNoAccount = "Сначала войдите на сервер Orvanel";
constexpr std::string_view kNoPassphrase = "Сначала задайте парольную фразу синхронизации";
constexpr std::string_view kBadProfile = "Профиль повреждён — учётка не читается";
constexpr std::string_view kNoClient = "не создать http-клиент";
constexpr std::string_view kNoAnswer = "сервер обмена не отвечает";
constexpr std::string_view kNotOurs = "на этом адресе отвечает не сервер Orvanel";
constexpr std::string_view kNoServer = "На этом адресе нет сервера Orvanel";
constexpr std::string_view kClosed = "Этот сервер не пускает новых";
constexpr std::string_view kUnreadable = "непонятный ответ сервера";
constexpr std::string_view kWrongPhrase = "Не удалось прочитать полку — проверьте парольную фразу";
constexpr std::string_view kBadVault = "Полка повреждена или от несовместимой версии: {}";
constexpr std::string_view kPlainLink =
    "Адрес http:// передаёт пароль и токен без шифрования — так можно только к серверу на этом компьютере, "
    "для другого нужен https://";

// What GET /store/hello answers.
struct Hello {
  std::string server;
  std::string version;
  bool canRegister = false;
};

const records::RecordSpec<Hello>& record_spec(std::type_identity<Hello>) {
  static const records::RecordSpec<Hello> spec{"Hello",
                                               {
                                                   records::required("server", &Hello::server),
                                                   records::required("version", &Hello::version),
                                                   records::required("canRegister", &Hello::canRegister),
                                               }};
  return spec;
}

}  // namespace

const records::RecordSpec<Token>& record_spec(std::type_identity<Token>) {
  static const records::RecordSpec<Token> spec{"Token", {records::required("token", &Token::token)}};
  return spec;
}

const records::RecordSpec<Setup>& record_spec(std::type_identity<Setup>) {
  static const records::RecordSpec<Setup> spec{"Setup",
                                               {
                                                   records::required("otpauth", &Setup::otpauth),
                                                   records::required("key", &Setup::key),
                                               }};
  return spec;
}

namespace {

// The result of `work` run on the store's thread.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_store(const Context& context, F work) {
  std::optional<std::invoke_result_t<F&>> out;
  auto working = context.run_store([&] { out.emplace(work()); });
  co_await std::move(working);
  co_return std::move(*out);
}

outside::HttpRequest request_to(outside::HttpRequest::Method method, std::string_view base,
                                 std::string_view path) {
  outside::HttpRequest request;
  request.method = method;
  request.url = Secret(std::string(base) + std::string(path));
  return request;
}

void bearer(outside::HttpRequest& request, const Secret& token) {
  request.headers.push_back({"Authorization", Secret("Bearer " + std::string(token.view()))});
}

// One exchange; no reply head is "сервер обмена не отвечает" with the transport's reason.
// Each request has its own copy of the options: libcurl's blocking work goes to the core's
// pool, whose jobs hold neither the pool nor the core.
asio::awaitable<Result<outside::HttpReply>> send_to_server(outside::HttpOptions http,
                                                           outside::HttpRequest request) {
  auto sending = outside::http_send(std::move(request), std::move(http));
  auto reply = co_await std::move(sending);
  if (!reply) {
    // The client's own refusals (an address it cannot send) are its failure to build.
    const std::string& why = reply.error().message();
    if (why == "клиент http не собрался" || why.starts_with("в адресе") || why.starts_with("в заголовке") ||
        why.starts_with("в имени заголовка"))
      co_return std::unexpected(reply.error().wrap(std::string(kNoClient)));
    co_return std::unexpected(reply.error().wrap(std::string(kNoAnswer)));
  }
  co_return reply;
}

// How long a sign-in keeps asking a server that answers busy (503 with Retry-After: its
// hashing queue, or this client's share of it, is full) before it shows the busy answer.
constexpr std::chrono::seconds kBusyPatience{10};

// One exchange with the account routes, asked again while the server says it is busy and
// says when to come back, for kBusyPatience at most. `make` builds the request afresh for
// each attempt.
asio::awaitable<Result<outside::HttpReply>> send_while_busy(const outside::HttpOptions& http,
                                                            std::function<outside::HttpRequest()> make) {
  const auto give_up = std::chrono::steady_clock::now() + kBusyPatience;
  for (;;) {
    auto sending = send_to_server(http, make());
    auto reply = co_await std::move(sending);
    if (!reply || reply->status != 503 || !reply->retry_after) co_return reply;
    const auto wait = std::max<std::chrono::steady_clock::duration>(*reply->retry_after, std::chrono::seconds(1));
    if (std::chrono::steady_clock::now() + wait > give_up) co_return reply;
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    boost::system::error_code ec;
    auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    if (ec) co_return reply;
  }
}

bool success(long status) { return status >= 200 && status <= 299; }
std::uint16_t status16(long status) { return static_cast<std::uint16_t>(status < 0 || status > 65535 ? 0 : status); }

// The answer of a POST to the account routes: a 2xx body is the Entry, tried as a token
// first; any other answer's own text is the message, or the status's when it has none.
Result<Entry> read_answer(const outside::HttpReply& reply) {
  if (!success(reply.status)) {
    const auto text = util::trim(reply.body);
    if (!text.empty()) return fail(std::string(text));
    return fail(vault::explain(status16(reply.status)));
  }
  auto token = records::read_text<Token>(reply.body);
  if (token) return Entry(std::move(*token));
  auto setup = records::read_text<Setup>(reply.body);
  if (setup) return Entry(std::move(*setup));
  if (!json::parse(reply.body)) return std::unexpected(token.error().wrap(std::string(kUnreadable)));
  return std::unexpected(
      Error("data did not match any variant of untagged enum Entry").wrap(std::string(kUnreadable)));
}

// Unsealed texts the vault carries leave no copy behind.
struct Wiped {
  std::string text;
  ~Wiped() { secure_wipe(text); }
};

json::Value object_of(std::initializer_list<std::pair<std::string_view, std::int64_t>> pairs) {
  json::Object out;
  for (const auto& [key, value] : pairs) out[key] = value;
  return out;
}

}  // namespace

Status require_private_link(std::string_view base) {
  if (vault::is_private_link(base)) return {};
  return fail(std::string(kPlainLink));
}

bool follows_host_changes(store::Store& store, const Scope& scope) {
  auto profile = store.profiles().get(scope.user_id, scope.profile_id);
  if (profile && profile->kind == model::ProfileKind::Server) return true;
  auto on = store.state().get(scope.user_id, "sync_auto");
  return on && *on && **on == "1";
}

Result<std::optional<std::string>> syncing_profile(store::Store& store, const std::string& user_id,
                                                   std::string_view current, std::string_view base,
                                                   std::string_view username) {
  const auto same = [&](std::string_view url, std::string_view name) {
    return url == base && util::trim(name) == util::trim(username);
  };
  QTRY(store.profiles().ensure_default(user_id));
  auto profiles = QTRY(store.profiles().list(user_id));
  for (const auto& profile : profiles) {
    if (profile.kind != model::ProfileKind::Server || !profile.syncedAt) continue;
    auto text = store.profiles().token(user_id, profile.id);
    if (!text) continue;  // a profile without its secret syncs nothing
    auto secret = records::read_text<model::ServerProfileSecret>(text->view());
    if (secret && same(secret->url, secret->username)) return profile.title;
  }
  Settings settings(store.database());
  auto account = QTRY(settings.account(user_id));
  if (!account || !same(account->url, account->username)) return std::nullopt;
  if (!QTRY(settings.passphrase(user_id))) return std::nullopt;
  const model::Profile* local = nullptr;
  for (const auto& profile : profiles) {
    if (profile.id == current && profile.kind != model::ProfileKind::Server) return profile.title;
    if (profile.id == store::kDefaultProfileId) local = &profile;
  }
  return local ? local->title : std::string(store::kDefaultProfileTitle);
}

// ---- the target and the hosts it sends ---------------------------------------------------

Result<SyncTarget> sync_target(store::Store& store, const Scope& scope) {
  // The default profile is made on first use; a sync may be that use.
  if (scope.profile_id == store::kDefaultProfileId) QTRY(store.profiles().ensure_default(scope.user_id));
  auto profile = QTRY(store.profiles().get(scope.user_id, scope.profile_id));
  SyncTarget target;
  if (profile.kind == model::ProfileKind::Server) {
    Secret text = QTRY(store.profiles().token(scope.user_id, scope.profile_id));
    auto secret = records::read_text<model::ServerProfileSecret>(text.view());
    if (!secret) return fail(std::string(kBadProfile));
    target.url = std::move(secret->url);
    target.token = std::move(secret->token);
    target.passphrase = std::move(secret->passphrase);
  } else {
    auto account = QTRY(Settings(store.database()).account(scope.user_id));
    if (!account) return fail(std::string(kNoAccount));
    auto phrase = QTRY(Settings(store.database()).passphrase(scope.user_id));
    if (!phrase) return fail(std::string(kNoPassphrase));
    target.url = std::move(account->url);
    target.token = std::move(account->token);
    target.passphrase = std::move(*phrase);
  }
  QTRY(require_private_link(target.url));
  return target;
}

Result<std::vector<model::SyncedHost>> collect_synced_hosts(store::Store& store, const Scope& scope,
                                                            const std::vector<model::Host>& hosts) {
  return exchange::collect_synced_hosts(
      hosts, [&](const std::string& host_id) { return store.hosts().secrets(scope, host_id); });
}

// ---- the vault ---------------------------------------------------------------------------

namespace {

// How far ahead of this machine's clock a vault host's time may be before it is called
// out: a minute covers clocks that are merely set by hand.
constexpr auto kAheadTolerance = std::chrono::minutes(1);

// In whole minutes, rounded: clocks set by hand are off by minutes, and seconds would only
// tell how long the exchange took.
std::string describe_span(std::chrono::seconds span) {
  const auto minutes = (span.count() + 30) / 60;
  if (minutes < 60) return fmt::format("{} мин", minutes);
  if (minutes % 60 == 0) return fmt::format("{} ч", minutes / 60);
  return fmt::format("{} ч {} мин", minutes / 60, minutes % 60);
}

// What the hosts of one pull did to the store.
struct Applied {
  std::int64_t changed = 0;
  // The host applied with the time furthest ahead of this machine's clock, by how much.
  std::string ahead_name;
  std::chrono::seconds ahead{0};
  std::int64_t ahead_count = 0;
};

// A pull; `skip_deleted` leaves out the hosts this device deleted since its last push (a
// sync, whose push then keeps them out of the vault too).
asio::awaitable<Result<json::Value>> pull_into(Context context, Scope scope, bool skip_deleted) {
  store::Store& store = *context.store;
  auto resolving = on_store(context, [&] { return sync_target(store, scope); });
  auto target = co_await std::move(resolving);
  QCO_CHECK(target);

  auto request = request_to(outside::HttpRequest::Method::Get, target->url, "/store/vault");
  bearer(request, target->token);
  request.raw_reply = true;
  auto exchanging = send_to_server(context.http, std::move(request));
  auto reply = co_await std::move(exchanging);
  QCO_CHECK(reply);

  std::int64_t applied = 0;
  if (reply->status != 404) {
    if (!success(reply->status)) co_return fail(vault::explain(status16(reply->status)));
    Wiped body{std::move(reply->body)};
    if (!body.text.empty()) {
      auto opened = crypto::open_with_passphrase(target->passphrase.view(), as_bytes(body.text));
      if (!opened) co_return fail(std::string(kWrongPhrase));
      auto snapshot = model::sync_snapshot_from_string(opened->view());
      if (!snapshot) co_return fail(fmt::format(fmt::runtime(kBadVault), snapshot.error().text()));
      auto applying = on_store(context, [&]() -> Result<Applied> {
        Settings::Deleted deleted;
        if (skip_deleted) deleted = QTRY(Settings(store.database()).deleted_since_push(scope));
        Applied out;
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        for (const auto& host : snapshot->hosts) {
          if (deleted.ids.contains(host.id)) continue;
          if (!QTRY(store.hosts().apply_synced(scope, host.id, host.host, host.createdAt, host.updatedAt))) continue;
          ++out.changed;
          // Newer wins by each device's own clock: a time from the future means a clock
          // that is wrong here or there, and the wrong edit may have won.
          const auto at = store::parse_time(host.updatedAt);
          if (!at || *at - now <= kAheadTolerance) continue;
          ++out.ahead_count;
          const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*at - now);
          if (ahead > out.ahead) {
            out.ahead = ahead;
            out.ahead_name = host.host.name;
          }
        }
        return out;
      });
      auto counted = co_await std::move(applying);
      QCO_CHECK(counted);
      applied = counted->changed;
      if (counted->ahead_count > 0)
        QLOG_WARN(kTarget,
                  "с полки пришли правки, сделанные по часам, что впереди часов этого компьютера на {} (хост «{}», "
                  "всего таких хостов: {}) — при синхронизации побеждает более поздняя правка, поэтому проверьте "
                  "часы на своих устройствах",
                  describe_span(counted->ahead), counted->ahead_name, counted->ahead_count);
    }
  }
  auto writing = on_store(context, [&] { return Settings(store.database()).set_last_at(scope.user_id); });
  auto written = co_await std::move(writing);
  QCO_CHECK(written);
  co_return object_of({{"applied", applied}});
}

}  // namespace

asio::awaitable<Result<json::Value>> pull(Context context, Scope scope) {
  return pull_into(std::move(context), std::move(scope), false);
}

asio::awaitable<Result<json::Value>> push(Context context, Scope scope) {
  store::Store& store = *context.store;
  struct Prepared {
    SyncTarget target;
    Bytes sealed;
    std::int64_t total = 0;
    std::int64_t deleted_upto = 0;
  };
  auto preparing = on_store(context, [&]() -> Result<Prepared> {
    Prepared out;
    out.target = QTRY(sync_target(store, scope));
    // Read with the hosts: a deletion noted after this is not in what this push sends.
    out.deleted_upto = QTRY(Settings(store.database()).deleted_since_push(scope)).upto;
    auto hosts = QTRY(store.hosts().list(scope));
    auto synced = QTRY(collect_synced_hosts(store, scope, hosts));
    out.total = static_cast<std::int64_t>(synced.size());
    Secret text = model::sync_snapshot_to_string(synced);
    out.sealed = QTRY(crypto::seal_with_passphrase(out.target.passphrase.view(), text.view()));
    return out;
  });
  auto prepared = co_await std::move(preparing);
  QCO_CHECK(prepared);

  auto request = request_to(outside::HttpRequest::Method::Put, prepared->target.url, "/store/vault");
  bearer(request, prepared->target.token);
  request.body.assign(as_text(prepared->sealed));
  auto exchanging = send_to_server(context.http, std::move(request));
  auto reply = co_await std::move(exchanging);
  QCO_CHECK(reply);
  if (!success(reply->status)) co_return fail(vault::explain(status16(reply->status)));

  // The vault now lacks the deleted hosts: their notes have done their work.
  auto writing = on_store(context, [&]() -> Status {
    if (prepared->deleted_upto > 0) QTRY(Settings(store.database()).forget_deleted(scope, prepared->deleted_upto));
    return Settings(store.database()).set_last_at(scope.user_id);
  });
  auto written = co_await std::move(writing);
  QCO_CHECK(written);
  co_return object_of({{"total", prepared->total}});
}

asio::awaitable<Result<json::Value>> pull_then_push(Context context, Scope scope) {
  auto pulling = pull_into(context, scope, true);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return pulled;
  auto pushing = push(std::move(context), scope);
  auto pushed = co_await std::move(pushing);
  if (!pushed) co_return pushed;
  co_return object_of({{"applied", pulled->at("applied").as_int64()}, {"total", pushed->at("total").as_int64()}});
}

// ---- the account -------------------------------------------------------------------------

asio::awaitable<Result<Connected>> connect_account(outside::HttpOptions http, std::string address,
                                                   std::string username, Secret password,
                                                   std::optional<Secret> secret, std::optional<Secret> code) {
  auto invitation = vault::invite(address);
  QCO_CHECK(invitation);
  if (auto plain = require_private_link(invitation->base); !plain) co_return std::unexpected(std::move(plain).error());
  const std::string& base = invitation->base;

  auto asking = send_while_busy(http, [&] { return request_to(outside::HttpRequest::Method::Get, base, "/store/hello"); });
  auto hello_reply = co_await std::move(asking);
  QCO_CHECK(hello_reply);
  if (!success(hello_reply->status)) co_return fail(vault::explain(status16(hello_reply->status)));
  auto hello = records::read_text<Hello>(hello_reply->body);
  if (!hello) co_return std::unexpected(hello.error().wrap(std::string(kNotOurs)));
  if (hello->server != "orvanel") co_return fail(std::string(kNoServer));

  std::string word;
  if (secret) word = std::string(util::trim(secret->view()));
  if (word.empty()) word = invitation->word;
  Secret trimmed_code(code ? std::string(util::trim(code->view())) : std::string());

  json::Object body;
  outside::HttpRequest request;
  if (!word.empty() && trimmed_code.empty()) {
    if (!hello->canRegister) co_return fail(std::string(kClosed));
    request = request_to(outside::HttpRequest::Method::Post, base, "/store/register");
    body["username"] = username;
    body["password"] = password.view();
    body["secret"] = word;
  } else {
    request = request_to(outside::HttpRequest::Method::Post, base, "/store/login");
    body["username"] = username;
    body["password"] = password.view();
    body["code"] = trimmed_code.view();
  }
  Secret text = json::write_secret(body, json::Order::Declared);
  request.body.assign(text.view());
  request.headers.push_back({"Content-Type", Secret(std::string_view("application/json"))});
  auto posting = send_while_busy(http, [&] { return request; });
  auto reply = co_await std::move(posting);
  QCO_CHECK(reply);
  auto entry = read_answer(*reply);
  QCO_CHECK(entry);
  co_return Connected{base, std::move(*entry)};
}

}  // namespace quorl::sync
