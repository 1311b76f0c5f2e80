// The account client and the vault exchange with the user's sync server.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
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
  static const records::RecordSpec<Token> spec{
      "Token", {records::required("token", &Token::token), records::optional("userId", &Token::userId)}};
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
                                                   std::string_view username,
                                                   std::optional<std::string_view> server_id) {
  const auto same = [&](std::string_view url, std::string_view name, const std::optional<std::string>& id) {
    if (util::trim(name) != util::trim(username)) return false;
    return url == base || (server_id && id && *id == *server_id);
  };
  QTRY(store.profiles().ensure_default(user_id));
  auto profiles = QTRY(store.profiles().list(user_id));
  for (const auto& profile : profiles) {
    if (profile.kind != model::ProfileKind::Server || !profile.syncedAt) continue;
    auto text = store.profiles().token(user_id, profile.id);
    if (!text) continue;  // a profile without its secret syncs nothing
    auto secret = records::read_text<model::ServerProfileSecret>(text->view());
    if (secret && same(secret->url, secret->username, secret->userId)) return profile.title;
  }
  Settings settings(store.database());
  auto account = QTRY(settings.account(user_id));
  if (!account || !same(account->url, account->username, account->userId)) return std::nullopt;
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
// out, and how far off the server's clock this one may be: a minute covers clocks that
// are merely set by hand, and the time an answer takes.
constexpr auto kAheadTolerance = std::chrono::minutes(1);
constexpr std::string_view kClockSkew = "sync_clock_skew";

// In whole minutes, rounded: clocks set by hand are off by minutes, and seconds would only
// tell how long the exchange took.
std::string describe_span(std::chrono::seconds span) {
  const auto minutes = (span.count() + 30) / 60;
  if (minutes < 60) return fmt::format("{} мин", minutes);
  if (minutes % 60 == 0) return fmt::format("{} ч", minutes / 60);
  return fmt::format("{} ч {} мин", minutes / 60, minutes % 60);
}

std::string skew_text(std::chrono::seconds skew) {
  const bool ahead = skew.count() > 0;
  return fmt::format("Часы этого компьютера {} на {} — правки синхронизации могут теряться",
                     ahead ? "спешат" : "отстают", describe_span(ahead ? skew : -skew));
}

store::TimePoint now_of(const Context& context) {
  const auto now = context.clock ? context.clock() : std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
}

// Compares this machine's clock with the Date of the server's answer. The difference is
// kept for the sync page while it passes the tolerance (in seconds, ahead positive), and
// logged when it first does or its size in minutes changes; an answer within it clears it.
asio::awaitable<void> note_clock(const Context& context, const Scope& scope, const outside::HttpReply& reply) {
  if (!reply.date) co_return;
  const auto skew = std::chrono::duration_cast<std::chrono::seconds>(now_of(context) - *reply.date);
  const bool off = skew > kAheadTolerance || -skew > kAheadTolerance;
  store::Store& store = *context.store;
  auto noting = on_store(context, [&]() -> Result<bool> {
    auto kept = QTRY(store.state().get(scope.user_id, kClockSkew));
    if (!off) {
      if (kept) QTRY(store.state().clear(scope.user_id, kClockSkew));
      return false;
    }
    std::int64_t before = 0;
    if (kept) std::from_chars(kept->data(), kept->data() + kept->size(), before);
    QTRY(store.state().set(scope.user_id, kClockSkew, std::to_string(skew.count())));
    return !kept || skew_text(std::chrono::seconds(before)) != skew_text(skew);
  });
  auto noted = co_await std::move(noting);
  if (noted && *noted)
    QLOG_WARN(kTarget, "часы этого компьютера расходятся с часами сервера синхронизации на {} ({}): при "
                       "синхронизации побеждает более поздняя правка, поэтому правки с других устройств могут "
                       "теряться — проверьте часы",
              describe_span(skew.count() > 0 ? skew : -skew), skew.count() > 0 ? "спешат" : "отстают");
}

// What the hosts and marks of one pull did to the store.
struct Applied {
  std::int64_t changed = 0;
  // The host applied with the time furthest ahead of this machine's clock, by how much.
  std::string ahead_name;
  std::chrono::seconds ahead{0};
  std::int64_t ahead_count = 0;
};

// The merge of a vault into the profile, on the store's thread. The vault's marks join
// the kept ones first, so a host is judged against the latest deletion any device made.
Result<Applied> apply_vault(store::Store& store, const Scope& scope, const model::SyncSnapshot& snapshot,
                            store::TimePoint now) {
  Settings settings(store.database());
  const auto oldest = now - kMarkLife;
  std::vector<model::DeletionMark> fresh;
  for (const auto& mark : snapshot.deleted) {
    const auto at = store::parse_time(mark.deletedAt);
    if (at && *at >= oldest) fresh.push_back(mark);
  }
  QTRY(settings.keep_marks(scope, fresh));
  std::map<std::string, store::TimePoint, std::less<>> marks;
  for (const auto& mark : QTRY(settings.deletion_marks(scope)))
    if (auto at = store::parse_time(mark.deletedAt)) marks.emplace(mark.id, *at);

  Applied out;
  for (const auto& host : snapshot.hosts) {
    const auto edited = store::parse_time(host.updatedAt);
    if (auto mark = marks.find(host.id); mark != marks.end() && (!edited || *edited <= mark->second)) continue;
    if (!QTRY(store.hosts().apply_synced(scope, host.id, host.host, host.createdAt, host.updatedAt))) continue;
    ++out.changed;
    // Newer wins by each device's own clock: a time from the future means a clock
    // that is wrong here or there, and the wrong edit may have won.
    if (!edited || *edited - now <= kAheadTolerance) continue;
    ++out.ahead_count;
    const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*edited - now);
    if (ahead > out.ahead) {
      out.ahead = ahead;
      out.ahead_name = host.host.name;
    }
  }

  // Every marked host of the profile: gone when edited before its mark, and its mark ended
  // when edited after it (the edit won, here or in the vault).
  std::vector<std::string> outlived;
  for (const auto& host : QTRY(store.hosts().list(scope))) {
    auto mark = marks.find(host.id);
    if (mark == marks.end() || !model::users_own(host.origin)) continue;
    const auto edited = store::parse_time(host.updatedAt);
    if (edited && *edited > mark->second) {
      outlived.push_back(host.id);
    } else if (QTRY(store.hosts().drop_deleted(scope, host.id, store::format_time(mark->second)))) {
      ++out.changed;
    }
  }
  QTRY(settings.drop_marks(scope, outlived));
  return out;
}

}  // namespace

asio::awaitable<Result<json::Value>> pull(Context context, Scope scope) {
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
  auto comparing = note_clock(context, scope, *reply);
  co_await std::move(comparing);

  std::int64_t applied = 0;
  if (reply->status != 404) {
    if (!success(reply->status)) co_return fail(vault::explain(status16(reply->status)));
    Wiped body{std::move(reply->body)};
    if (!body.text.empty()) {
      auto opened = crypto::open_with_passphrase(target->passphrase.view(), as_bytes(body.text));
      if (!opened) co_return fail(std::string(kWrongPhrase));
      auto snapshot = model::sync_snapshot_from_string(opened->view());
      if (!snapshot) co_return fail(fmt::format(fmt::runtime(kBadVault), snapshot.error().text()));
      const auto now = now_of(context);
      auto applying = on_store(context, [&] { return apply_vault(store, scope, *snapshot, now); });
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

asio::awaitable<Result<json::Value>> push(Context context, Scope scope) {
  store::Store& store = *context.store;
  struct Prepared {
    SyncTarget target;
    Bytes sealed;
    std::int64_t total = 0;
  };
  const auto now = now_of(context);
  auto preparing = on_store(context, [&]() -> Result<Prepared> {
    Prepared out;
    out.target = QTRY(sync_target(store, scope));
    Settings settings(store.database());
    QTRY(settings.drop_marks_before(scope, now - kMarkLife));
    // Read with the hosts, under the same turn: the marks and the hosts agree.
    auto marks = QTRY(settings.deletion_marks(scope));
    auto hosts = QTRY(store.hosts().list(scope));
    auto synced = QTRY(collect_synced_hosts(store, scope, hosts));
    out.total = static_cast<std::int64_t>(synced.size());
    Secret text = model::sync_snapshot_to_string(synced, marks);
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
  auto comparing = note_clock(context, scope, *reply);
  co_await std::move(comparing);
  if (!success(reply->status)) co_return fail(vault::explain(status16(reply->status)));

  auto writing = on_store(context, [&] { return Settings(store.database()).set_last_at(scope.user_id); });
  auto written = co_await std::move(writing);
  QCO_CHECK(written);
  co_return object_of({{"total", prepared->total}});
}

asio::awaitable<Result<json::Value>> pull_then_push(Context context, Scope scope) {
  auto pulling = pull(context, scope);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return pulled;
  auto pushing = push(std::move(context), scope);
  auto pushed = co_await std::move(pushing);
  if (!pushed) co_return pushed;
  co_return object_of({{"applied", pulled->at("applied").as_int64()}, {"total", pushed->at("total").as_int64()}});
}

Result<std::optional<std::string>> clock_warning(store::Store& store, std::string_view user_id) {
  auto kept = QTRY(store.state().get(user_id, kClockSkew));
  if (!kept) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(kept->data(), kept->data() + kept->size(), seconds);
  if (ec != std::errc() || end != kept->data() + kept->size()) return std::nullopt;
  return skew_text(std::chrono::seconds(seconds));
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
