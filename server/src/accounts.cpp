// The sync server's accounts: the hello probe, registration with the registration word,
// and sign-in with a password and a one-time code, which enrols the second factor on the
// first sign-ins. Password hashing and every store call run on the server's blocking
// threads; a failed sign-in waits on a timer, never on a thread.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "crypto/compare.hpp"
#include "crypto/totp.hpp"
#include "json/json.hpp"
#include "json/tree.hpp"
#include "records/reader.hpp"
#include "routes.hpp"
#include "server.hpp"
#include "store/store.hpp"
#include "task/task.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace quorl::server {
namespace {

constexpr auto kTarget = "quorl_server";
constexpr std::size_t kJsonLimit = 2 * 1024 * 1024;
constexpr std::size_t kMinPassword = 8;
constexpr auto kMissPause = std::chrono::milliseconds(400);
// A body's overall time limit, in multiples of the request time limit.
constexpr int kBodyTimes = 10;
constexpr std::string_view kServerName = "orvanel";
constexpr std::string_view kVersion = "1.2.10";
constexpr std::string_view kIssuer = "Orvanel";

// The body of POST /store/register.
struct Join {
  std::string username;
  Secret password;
  Secret secret;
};

// The body of POST /store/login; an absent code is the empty one.
struct Credentials {
  std::string username;
  Secret password;
  Secret code;
};

const records::RecordSpec<Join>& record_spec(std::type_identity<Join>) {
  static const records::RecordSpec<Join> spec{"Join",
                                              {
                                                  records::required("username", &Join::username),
                                                  records::required("password", &Join::password),
                                                  records::required("secret", &Join::secret),
                                              }};
  return spec;
}

const records::RecordSpec<Credentials>& record_spec(std::type_identity<Credentials>) {
  static const records::RecordSpec<Credentials> spec{"Credentials",
                                                     {
                                                         records::required("username", &Credentials::username),
                                                         records::required("password", &Credentials::password),
                                                         records::with_default("code", &Credentials::code, Secret()),
                                                     }};
  return spec;
}

http::message_generator text(const Exchange& ex, http::status status, std::string body) {
  return text_reply(ex, status, std::move(body));
}

http::message_generator json_reply(const Exchange& ex, const json::Object& object) {
  return text_reply(ex, http::status::ok, json::write(object, json::Order::Declared), "application/json");
}

// "application/json", "application/problem+json; charset=utf-8" and the like.
bool declares_json(std::string_view content_type) {
  auto media = util::trim(content_type.substr(0, content_type.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = media.substr(0, slash);
  const auto subtype = media.substr(slash + 1);
  const auto token = [](std::string_view t) {
    return !t.empty() && t.find_first_of(" \t/") == std::string_view::npos;
  };
  if (!token(type) || !token(subtype) || !beast::iequals(type, "application")) return false;
  return beast::iequals(subtype, "json") ||
         (subtype.size() > 5 && beast::iequals(subtype.substr(subtype.size() - 5), "+json"));
}

// A JSON body read as a record, or the refusal that ends the request.
template <class T>
struct Read {
  std::optional<T> value;
  std::optional<http::message_generator> refusal;
};

template <class T>
asio::awaitable<Read<T>> read_json(Exchange& ex) {
  Read<T> out;
  if (!declares_json(ex.request()[http::field::content_type])) {
    out.refusal.emplace(text(ex, http::status::unsupported_media_type,
                             "Expected request with `Content-Type: application/json`"));
    co_return out;
  }
  auto body = co_await read_body(ex, kJsonLimit);
  if (body.fault == Body::Fault::TooLarge) {
    out.refusal.emplace(text(ex, http::status::payload_too_large,
                             "Failed to buffer the request body: length limit exceeded"));
    co_return out;
  }
  if (body.fault == Body::Fault::Broken) {
    out.refusal.emplace(text(ex, http::status::bad_request, "Failed to buffer the request body: " + body.bytes));
    co_return out;
  }
  Secret bytes(std::move(body.bytes));  // it holds a password
  auto tree = json::parse_tree(bytes.view());
  if (!tree) {
    out.refusal.emplace(text(ex, http::status::bad_request,
                             "Failed to parse the request body as JSON: " + tree.error().text()));
    co_return out;
  }
  records::Reader reader(records::Reader::Mode::Text);
  T record{};
  if (!records::Codec<T>::read(*tree, record, reader)) {
    out.refusal.emplace(text(ex, http::status::unprocessable_entity,
                             "Failed to deserialize the JSON body into the target type: " +
                                 records::text_error(bytes.view(), reader).text()));
    co_return out;
  }
  out.value.emplace(std::move(record));
  co_return out;
}

asio::awaitable<bool> run_work(std::function<void()> work) {
  try {
    work();
    co_return true;
  } catch (const std::exception& e) {
    QLOG_ERROR(kTarget, "сбой в работе маршрута: {}", e.what());
  } catch (...) {
  }
  co_return false;
}

// The pause before a failed sign-in is answered: on a timer, so it holds no thread.
asio::awaitable<void> miss_pause() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kMissPause);
  beast::error_code ec;
  auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The enrolment reply of a user whose second factor was read: the key and its URI.
json::Object setup(const model::User& user, const Secret& secret) {
  json::Object out;
  out["otpauth"] = crypto::totp::uri(secret.view(), user.username, kIssuer);
  out["key"] = secret.view();
  return out;
}

using Factor = std::optional<std::pair<Secret, bool>>;

}  // namespace

asio::awaitable<bool> run_blocking(const AppState& state, std::function<void()> work) {
  auto running = task::on(state.blocking, run_work(std::move(work)));
  co_return co_await std::move(running);
}

asio::awaitable<bool> run_lookup(const AppState& state, std::function<void()> work) {
  auto running = task::on(state.lookups, run_work(std::move(work)));
  co_return co_await std::move(running);
}

static void note(const Exchange& ex, Watch::Kind kind) {
  if (ex.state->watch) ex.state->watch->count(kind, ex.client);
}

http::message_generator hashing_busy(const Exchange& ex) {
  note(ex, Watch::Kind::Busy);
  http::response<http::string_body> res{http::status::service_unavailable, ex.request().version()};
  stamp_date(res);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::retry_after, "1");
  res.keep_alive(ex.keep_alive());
  std::string body(kHashingBusyText);
  res.content_length(body.size());
  if (!ex.head) res.body() = std::move(body);
  return res;
}

asio::awaitable<Body> read_body(Exchange& ex, std::size_t limit) {
  Body out;
  auto& parser = ex.parser;
  if (parser.is_done()) co_return out;
  if (auto length = parser.content_length(); length && *length > limit) {
    out.fault = Body::Fault::TooLarge;
    co_return out;
  }
  parser.body_limit(limit);
  beast::error_code ec;
  if (ex.request().version() == 11 && beast::iequals(ex.request()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    ex.stream.expires_after(ex.state->request_time);
    auto writing = http::async_write(ex.stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
  }
  // A body may take a while on a slow uplink (4 MiB of vault), so the time limit counts
  // from the last bytes that came, within an overall bound; a client that stalls is dropped.
  const auto give_up = std::chrono::steady_clock::now() + kBodyTimes * ex.state->request_time;
  while (!ec && !parser.is_done()) {
    const auto left = give_up - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      ec = beast::error::timeout;
      break;
    }
    ex.stream.expires_after(std::min<std::chrono::steady_clock::duration>(left, ex.state->request_time));
    auto reading = http::async_read_some(ex.stream, ex.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(reading);
  }
  ex.stream.expires_never();
  if (ec == http::error::body_limit) {
    out.fault = Body::Fault::TooLarge;
  } else if (ec) {
    out.fault = Body::Fault::Broken;
    out.bytes = ec.message();
  } else {
    out.bytes = std::move(parser.get().body());
  }
  co_return out;
}

asio::awaitable<Reply> store_hello(Exchange& ex) {
  json::Object out;
  out["server"] = kServerName;
  out["version"] = kVersion;
  out["canRegister"] = ex.state->register_word.has_value();
  co_return json_reply(ex, out);
}

asio::awaitable<Reply> store_register(Exchange& ex) {
  auto read = co_await read_json<Join>(ex);
  if (!read.value) co_return std::move(*read.refusal);
  Join& join = *read.value;
  const AppState& st = *ex.state;
  if (!st.register_word) co_return text(ex, http::status::forbidden, "Регистрация закрыта");
  // The word is a secret: compared over its whole length, the length first. Wrong words
  // count per address, so one address cannot guess it by volume, and never lock out a
  // right word from another.
  if (auto checked = st.guard->check_word(ex.peer(), join.secret.view(), st.register_word->view()); !checked) {
    note(ex, Watch::Kind::WrongSignIn);
    if (checked.error().code() != Errc::WrongSecret) {
      co_return text(ex, http::status::too_many_requests, checked.error().message());
    }
    auto pausing = miss_pause();
    co_await std::move(pausing);
    co_return text(ex, http::status::unauthorized, "Неверное слово");
  }
  const std::string name(util::trim(join.username));
  if (name.empty()) co_return text(ex, http::status::bad_request, "Пустое имя");
  if (scalar_count(join.password.view()) < kMinPassword) {
    co_return text(ex, http::status::bad_request, "Пароль короче " + std::to_string(kMinPassword) + " знаков");
  }
  if (!st.store) co_return text(ex, http::status::internal_server_error, "Не выдать ключ");
  auto turn = st.shares->take_turn(ex.peer());
  if (!turn) co_return hashing_busy(ex);

  std::optional<Result<model::User>> made;
  std::optional<Result<Factor>> factor;
  auto working = run_blocking(st, std::function<void()>([&] {
    made.emplace(st.store->users().create(name, join.password.view()));
    if (*made) factor.emplace(st.store->users().totp((*made)->id));
  }));
  co_await std::move(working);
  turn.reset();
  if (!made) co_return text(ex, http::status::conflict, "Не завести пользователя");
  if (!*made) co_return text(ex, http::status::conflict, made->error().text());
  QLOG_INFO(kTarget, "завёлся {}, ждём подтверждения ключа", name);
  if (!factor || !*factor || !**factor) co_return text(ex, http::status::internal_server_error, "Не выдать ключ");
  co_return json_reply(ex, setup(**made, (***factor).first));
}

asio::awaitable<Reply> store_login(Exchange& ex) {
  auto read = co_await read_json<Credentials>(ex);
  if (!read.value) co_return std::move(*read.refusal);
  Credentials& creds = *read.value;
  const AppState& st = *ex.state;
  // A turn at hashing before the guard counts the attempt: a request that finds the queue
  // full is answered at once and charges no name.
  auto turn = st.shares->take_turn(ex.peer());
  if (!turn) co_return hashing_busy(ex);
  if (auto left = st.guard->allow(creds.username)) {
    note(ex, Watch::Kind::WrongSignIn);
    co_return text(ex, http::status::too_many_requests, engine::LoginGuard::lock_text(*left));
  }

  // The password and, for a known user, the second factor in one trip to the pool.
  std::optional<Result<model::User>> user;
  std::optional<Result<Factor>> factor;
  if (st.store) {
    auto working = run_blocking(st, std::function<void()>([&] {
      user.emplace(st.store->users().authenticate(creds.username, creds.password.view()));
      if (*user) factor.emplace(st.store->users().totp((*user)->id));
    }));
    co_await std::move(working);
  }
  turn.reset();
  // Only a wrong name or password is a guess. A store that failed (or that this server has
  // not got) says nothing about the password: a server error, charged to no name and not
  // counted as a wrong sign-in.
  if (!user || (!*user && user->error().code() != Errc::WrongSecret)) {
    if (user) QLOG_WARN(kTarget, "вход не проверен: {}", user->error().text());
    st.guard->drop(creds.username);
    co_return text(ex, http::status::internal_server_error, "Не выдать вход");
  }
  if (!*user) {
    st.guard->miss(creds.username);
    note(ex, Watch::Kind::WrongSignIn);
    auto pausing = miss_pause();
    co_await std::move(pausing);
    co_return text(ex, http::status::unauthorized, "Имя или пароль не те");
  }
  if (!factor || !*factor) {
    st.guard->drop(creds.username);
    co_return text(ex, http::status::internal_server_error, "Не выдать вход");
  }

  if (const Factor& second = **factor) {
    const auto& [secret, confirmed] = *second;
    const auto code = util::trim(creds.code.view());
    if (code.empty()) {
      // No code was tried: the attempt ends without counting.
      st.guard->drop(creds.username);
      if (confirmed) co_return text(ex, http::status::unauthorized, "Нужен код из приложения");
      co_return json_reply(ex, setup(**user, secret));
    }
    // Judged by the time the request came, not when its turn at the pool did; and good
    // once, here and on /rpc alike. Spending writes to the database, so it runs off the
    // network threads.
    const auto step = crypto::totp::accepted_step(secret.view(), code, ex.arrived);
    bool spent = false;
    if (step) {
      auto working = run_lookup(st, std::function<void()>([&] { spent = st.guard->spend_code((*user)->id, *step); }));
      co_await std::move(working);
    }
    if (!spent) {
      st.guard->miss(creds.username);
      note(ex, Watch::Kind::WrongSignIn);
      auto pausing = miss_pause();
      co_await std::move(pausing);
      co_return text(ex, http::status::unauthorized, "Код не подходит");
    }
    if (!confirmed) {
      std::optional<Status> saved;
      auto working = run_lookup(st, std::function<void()>([&] { saved.emplace(st.store->users().confirm_totp((*user)->id)); }));
      co_await std::move(working);
      if (!saved || !*saved) {
        st.guard->drop(creds.username);
        co_return text(ex, http::status::internal_server_error, "Не сохранить");
      }
      QLOG_INFO(kTarget, "{} подтвердил второй ключ", (*user)->username);
    }
  }

  st.guard->pass(creds.username);
  std::optional<Result<std::string>> token;
  auto working = run_lookup(st, std::function<void()>([&] { token.emplace(st.store->users().issue_token((*user)->id)); }));
  co_await std::move(working);
  if (!token || !*token) co_return text(ex, http::status::internal_server_error, "Не выдать вход");
  Secret issued(std::move(**token));
  json::Object out;
  out["token"] = issued.view();
  // Which account this is, so a client can tell it from another spelling of the address.
  out["userId"] = (*user)->id;
  co_return json_reply(ex, out);
}

}  // namespace quorl::server
