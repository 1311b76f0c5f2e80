#include "ssh/client.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/socket_bridge.hpp"
#include "net/tcp.hpp"
#include "ssh/actor_call.hpp"
#include "ssh/agent_client.hpp"
#include "ssh/session_actor.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Clock;
using detail::Deliver;

namespace {

constexpr const char* kLog = "quorl_core::ssh";
// Blocking libssh calls during set-up wait this long at most on their own; the real limit
// is ours (the socket is shut down when it passes), and login has none.
constexpr long kLibsshTimeoutSeconds = 24 * 3600;

long long seconds_of(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Races `op` against `deadline` on one strand. When the deadline comes first the operation
// goes on in the background and its result is dropped (which closes whatever it opened).
template <class T>
asio::awaitable<std::optional<T>> race_on_strand(asio::awaitable<T> op, Clock::time_point deadline) {
  auto strand = co_await asio::this_coro::executor;
  struct State {
    explicit State(asio::any_io_executor ex) : wake(ex) {}
    std::optional<T> result;
    asio::steady_timer wake;
  };
  auto st = std::make_shared<State>(strand);
  st->wake.expires_at(deadline);
  // Everything here runs on the strand, so the completion can only come while the wait
  // below is pending.
  asio::co_spawn(strand, std::move(op), [st](std::exception_ptr e, T value) {
    if (!e) st->result = std::move(value);
    st->wake.cancel();
  });
  co_await st->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return std::move(st->result);
}

template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), race_on_strand<T>(std::move(op), deadline),
                                    asio::use_awaitable);
}

// The deadline of the handshake: when it passes, the socket is shut down so the blocking
// handshake on the connection's thread returns at once.
struct AbortGuard {
  std::mutex mu;
  bool armed = true;
  bool fired = false;
  std::weak_ptr<Actor> actor;
};

int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

Status handshake(Actor& a, const model::Host& host, const HostKeyCheck& check) {
  ssh_session s = a.session();
  int no = 0;
  long timeout = kLibsshTimeoutSeconds;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // A host name libssh does not like only costs its log lines: the socket is already open.
  (void)ssh_options_set(s, SSH_OPTIONS_HOST, host.hostname.c_str());
  unsigned int port = host.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, host.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  if (ssh_connect(s) != SSH_OK) return fail(a.last_error());
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return fail(a.last_error());
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen);
  ssh_key_free(key);
  if (rc != 0) return fail("не удалось вычислить отпечаток ключа сервера");
  std::string fingerprint = "SHA256:" + util::encode_base64_unpadded(ByteView(hash, hlen));
  ssh_clean_pubkey_hash(&hash);
  if (!check) return fail("некому проверить ключ сервера");
  auto trusted = check(host.id, fingerprint);
  if (!trusted) return fail(trusted.error());
  if (!*trusted) return fail(fmt::format("ключ сервера изменился ({})", fingerprint));
  return {};
}

Status login(Actor& a, const model::Host& host, const model::HostSecrets& secrets) {
  ssh_session s = a.session();
  auto refused = [] { return fail(auth_failed("сервер отклонил авторизацию")); };
  auto broken = [&] { return fail(a.last_error()); };
  switch (host.authKind) {
    case model::AuthKind::Password: {
      if (!secrets.password) return fail(auth_failed("для этого хоста не сохранён пароль"));
      int rc = ssh_userauth_password(s, nullptr, secrets.password->c_str());
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return refused();
      return broken();
    }
    case model::AuthKind::Key: {
      if (!host.keyPath) return fail(auth_failed("не указан путь к приватному ключу"));
      const std::string& path = *host.keyPath;
      auto unreadable = [&](const std::string& why) {
        return fail(auth_failed(fmt::format("не читается приватный ключ {}: {}", path, why)));
      };
      // The path is taken exactly as stored: no "~" or variables are expanded.
      std::ifstream in(path, std::ios::binary);
      if (!in) return unreadable(std::strerror(errno));
      Secret text(std::string(std::istreambuf_iterator<char>(in), {}));
      if (in.bad()) return unreadable("ошибка чтения файла");
      ssh_key key = nullptr;
      const char* pass = secrets.passphrase ? secrets.passphrase->c_str() : nullptr;
      // A prompt callback that refuses keeps the crypto library from asking on a terminal.
      if (ssh_pki_import_privkey_base64(text.c_str(), pass, refuse_prompt, nullptr, &key) != SSH_OK)
        return unreadable(pass ? "неверная парольная фраза или незнакомый формат ключа"
                               : "ключ зашифрован или имеет незнакомый формат");
      // libssh signs with an RSA key as rsa-sha2-512 or rsa-sha2-256, whichever the server's
      // server-sig-algs names first in that order, and with SHA-1 only when it names neither.
      int rc = ssh_userauth_publickey(s, nullptr, key);
      ssh_key_free(key);
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return refused();
      return broken();
    }
    case model::AuthKind::Agent: {
      auto agent = AgentClient::connect_env();
      if (!agent) return fail(auth_failed("ssh-агент недоступен: " + agent.error().text()));
      auto ids = agent->identities();
      if (!ids) return fail(auth_failed("ssh-агент не отдал ключи: " + ids.error().text()));
      if (ids->empty()) return fail(auth_failed("в ssh-агенте нет ни одного ключа"));
      // libssh walks the agent's identities in the agent's order: each is offered, the
      // first the server takes is signed by the agent (RSA with the SHA-2 hash the server
      // names, as for key files).
      int rc = ssh_userauth_agent(s, nullptr);
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return refused();
      if (!ssh_is_connected(s)) return broken();
      return fail(auth_failed("ssh-агент не смог подписать запрос: " + a.last_error()));
    }
  }
  return refused();
}

asio::awaitable<Result<ClientHandle>> finish_connect(int fd, std::unique_ptr<relay::SocketBridge> bridge,
                                                      const model::Host& host, const model::HostSecrets& secrets,
                                                      const ConnectOptions& options, Clock::time_point deadline,
                                                      std::string timeout_text, std::string failure_text) {
  auto ex = co_await asio::this_coro::executor;
  auto started = Actor::start(fd, options.limits);
  if (!started) co_return fail(started.error().wrap(failure_text));
  auto actor = std::move(*started);
  auto client = std::make_shared<Client>(actor, std::move(bridge), host.id);

  auto guard = std::make_shared<AbortGuard>();
  guard->actor = actor;
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([guard](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(guard->mu);
    if (!guard->armed) return;
    guard->fired = true;
    if (auto a = guard->actor.lock()) a->abort();
  });
  auto check = options.check_host_key;
  // Callables and fallbacks are named before each co_await: g++ 12 mishandles non-trivial
  // temporaries inside a co_await expression.
  detail::StartFn<Status> start_handshake = [host, check](Actor& a, Deliver<Status> done) {
    done(handshake(a, host, check));
  };
  Status gone = fail("соединение закрыто");
  auto hs = co_await detail::actor_call<Status>(actor, std::move(start_handshake), gone);
  bool timed_out;
  {
    std::lock_guard lock(guard->mu);
    guard->armed = false;
    timed_out = guard->fired;
  }
  timer.cancel();
  if (timed_out) co_return fail(timeout_text);
  if (!hs) co_return fail(hs.error().wrap(failure_text));

  options.progress.say("ключ сервера принят");
  options.progress.say_string("вход " + auth_label(host));
  auto auth = co_await authenticate(client, host, secrets);
  if (!auth) co_return fail(auth.error());
  detail::StartFn<Status> start_loop = [](Actor& a, Deliver<Status> done) { done(a.enter_loop()); };
  auto loop = co_await detail::actor_call<Status>(actor, std::move(start_loop), gone);
  if (!loop) co_return fail(loop.error());
  options.progress.say("сервер пустил");
  co_return client;
}

}  // namespace

Client::Client(std::shared_ptr<Actor> actor, std::unique_ptr<relay::SocketBridge> bridge, std::string host_id)
    : actor_(std::move(actor)), bridge_(std::move(bridge)), host_id_(std::move(host_id)) {}

Client::~Client() {
  actor_->stop();
  bridge_.reset();
}

const Limits& Client::limits() const { return actor_->limits(); }

asio::awaitable<bool> Client::is_alive() const {
  detail::StartFn<bool> start = [](Actor& a, Deliver<bool> done) { done(a.alive()); };
  auto alive = co_await detail::actor_call<bool>(actor_, std::move(start), false);
  co_return alive;
}

std::string auth_label(const model::Host& host) {
  switch (host.authKind) {
    case model::AuthKind::Password:
      return "по паролю";
    case model::AuthKind::Key:
      return host.keyPath ? "по ключу " + *host.keyPath : std::string("по ключу");
    case model::AuthKind::Agent:
      return "через ssh-агент";
  }
  return "по паролю";
}

asio::awaitable<Status> authenticate(ClientHandle client, model::Host host, model::HostSecrets secrets) {
  detail::StartFn<Status> start = [host = std::move(host), secrets = std::move(secrets)](Actor& a,
                                                                                        Deliver<Status> done) {
    done(login(a, host, secrets));
  };
  Status gone = fail("соединение закрыто");
  auto result = co_await detail::actor_call<Status>(client->actor(), std::move(start), std::move(gone));
  co_return result;
}

asio::awaitable<Result<ClientHandle>> connect(model::Host host, model::HostSecrets secrets, std::optional<Via> via,
                                              ConnectOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto deadline = Clock::now() + options.limits.connect;
  auto addr = fmt::format("{}:{}", host.hostname, host.port);
  auto timeout_text = fmt::format("{} не ответил за {} секунд", addr, seconds_of(options.limits.connect));
  auto failure_text = fmt::format("не удалось подключиться к {}", addr);
  int fd = -1;
  std::unique_ptr<relay::SocketBridge> bridge;
  if (via) {
    options.progress.say_string(fmt::format("через {} к {}", via->label, addr));
    // The opener may outlive this call (when the deadline comes first); it keeps the route
    // (and whatever the opener's callable captured) alive by itself.
    auto route = std::make_shared<Via>(std::move(*via));
    auto open = [](std::shared_ptr<Via> r) -> asio::awaitable<Result<relay::DuplexPtr>> { co_return co_await r->open(); };
    auto opened = co_await within(open(route), deadline);
    if (!opened) co_return fail(timeout_text);
    if (!*opened) co_return fail(opened->error().wrap(failure_text));
    auto bridged = relay::bridge_to_fd(ex, std::move(**opened));
    if (!bridged) co_return fail(bridged.error().wrap(failure_text));
    fd = bridged->fd;
    bridge = std::move(bridged->bridge);
  } else {
    options.progress.say_string(fmt::format("соединяюсь с {}", addr));
    auto tcp = co_await within(relay::connect_tcp(host.hostname, host.port), deadline);
    if (!tcp) co_return fail(timeout_text);
    if (!*tcp) co_return fail(tcp->error().wrap(failure_text));
    fd = (**tcp)->release_fd();
    if (fd < 0) co_return fail(Error("сокет закрыт").wrap(failure_text));
  }
  co_return co_await finish_connect(fd, std::move(bridge), host, secrets, options, deadline, timeout_text,
                                    failure_text);
}

asio::awaitable<Result<ClientHandle>> connect_stream(relay::DuplexPtr stream, model::Host host,
                                                     model::HostSecrets secrets, ConnectOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto deadline = Clock::now() + options.limits.connect;
  auto timeout_text = fmt::format("«{}» не ответил за {} секунд", host.name, seconds_of(options.limits.connect));
  auto failure_text = fmt::format("не удалось подключиться к «{}»", host.name);
  auto bridged = relay::bridge_to_fd(ex, std::move(stream));
  if (!bridged) co_return fail(bridged.error().wrap(failure_text));
  co_return co_await finish_connect(bridged->fd, std::move(bridged->bridge), host, secrets, options, deadline,
                                    timeout_text, failure_text);
}

}  // namespace quorl::ssh
