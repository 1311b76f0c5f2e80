#include "ssh/client.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "net/socket_bridge.hpp"
#include "net/tcp.hpp"
#include "ssh/actor_call.hpp"
#include "ssh/agent_client.hpp"
#include "ssh/session_actor.hpp"
#include "task/deadline.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/system_text.hpp"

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

// What is left of a limit that started at `started`; never below zero.
std::chrono::milliseconds left_of(std::chrono::milliseconds limit, Clock::time_point started) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return spent >= limit ? std::chrono::milliseconds(0) : limit - spent;
}

// The handshake on the connection's thread as an operation that a cancellation breaks:
// the socket is shut down, so the blocking call returns at once and the operation ends
// with its failure. That is what lets the connect limit cancel it like any other step.
asio::awaitable<Status> breakable_call(std::shared_ptr<Actor> actor, detail::StartFn<Status> start) {
  auto cancellation = co_await asio::this_coro::cancellation_state;
  auto slot = cancellation.slot();
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<Actor>(actor)](asio::cancellation_type) {
      if (auto a = weak.lock()) a->abort();
    });
  }
  Status gone = fail("соединение закрыто");
  auto result = co_await detail::actor_call<Status>(std::move(actor), std::move(start), std::move(gone));
  co_return result;
}

// The processor does AES and the carry-less multiplication of GCM itself.
bool aes_in_hardware() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_AES) != 0 && (c & bit_PCLMUL) != 0;
#elif defined(__aarch64__)
  const unsigned long caps = ::getauxval(AT_HWCAP);
  return (caps & HWCAP_AES) != 0 && (caps & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

// The ciphers offered to a server, best first: libssh's own list, with AES-GCM moved ahead
// where the processor does AES itself. It then costs both ends a fraction of what
// ChaCha20-Poly1305 does (a bulk transfer on loopback runs about half again as fast);
// elsewhere ChaCha20, the faster one in software, stays first. A server that takes only
// some of these still finds its own.
const char* cipher_preference() {
  static const char* const order =
      aes_in_hardware()
          ? "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr"
          : "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  return order;
}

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
  // A list libssh refuses would leave its own order in place without a word: refused here.
  if (ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, cipher_preference()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, cipher_preference()) != SSH_OK)
    return fail(a.last_error());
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
      if (!in) return unreadable(util::errno_text(errno));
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

// A failure of the handshake or the sign-in in the person's words. libssh reports a socket
// that closed under it as "Socket error: disconnected" also when the stream behind a
// bridge failed with a reason of its own (a VLESS server that gave no answer): that reason
// is the one to show. libssh's own English texts of the common socket faults are
// translated; the original stays in the log.
Error explain(const Error& e, const net::SocketBridge* bridge) {
  if (!e.is_auth_failed() && bridge != nullptr) {
    if (auto why = bridge->stream_failure()) {
      QLOG_DEBUG(kLog, "ssh: {} (поток: {})", e.text(), why->text());
      return *why;
    }
  }
  if (!e.causes().empty()) return e;
  std::string text = util::library_text(e.message());
  if (text == e.message()) return e;
  QLOG_DEBUG(kLog, "ssh: {}", e.message());
  return Error(std::move(text), e.kind());
}

asio::awaitable<Result<ClientHandle>> finish_connect(int fd, std::unique_ptr<net::SocketBridge> bridge,
                                                      const model::Host& host, const model::HostSecrets& secrets,
                                                      const ConnectOptions& options, std::chrono::milliseconds left,
                                                      std::string timeout_text, std::string failure_text) {
  auto started = Actor::start(fd, options.limits);
  if (!started) co_return fail(started.error().wrap(failure_text));
  auto actor = std::move(*started);
  if (options.connections) options.connections->add(actor);
  const net::SocketBridge* bridge_view = bridge.get();  // the client keeps it alive
  auto client = std::make_shared<Client>(actor, std::move(bridge), host.id);

  auto check = options.check_host_key;
  // Callables and fallbacks are named before each co_await: g++ 12 mishandles non-trivial
  // temporaries inside a co_await expression.
  detail::StartFn<Status> start_handshake = [host, check](Actor& a, Deliver<Status> done) {
    done(handshake(a, host, check));
  };
  auto handshaking = task::with_deadline(breakable_call(actor, std::move(start_handshake)), left);
  auto hs = co_await std::move(handshaking);
  if (!hs) co_return fail(timeout_text);
  if (!*hs) co_return fail(explain(hs->error(), bridge_view).wrap(failure_text));

  Status gone = fail("соединение закрыто");
  options.progress.say("ключ сервера принят");
  options.progress.say_string("вход " + auth_label(host));
  auto auth = co_await authenticate(client, host, secrets);
  if (!auth) co_return fail(explain(auth.error(), bridge_view));
  detail::StartFn<Status> start_loop = [](Actor& a, Deliver<Status> done) { done(a.enter_loop()); };
  auto loop = co_await detail::actor_call<Status>(actor, std::move(start_loop), gone);
  if (!loop) co_return fail(explain(loop.error(), bridge_view));
  options.progress.say("сервер пустил");
  co_return client;
}

}  // namespace

void Connections::add(const std::shared_ptr<Actor>& actor) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      std::erase_if(actors_, [](const std::weak_ptr<Actor>& a) { return a.expired(); });
      actors_.push_back(actor);
      return;
    }
  }
  actor->abort();
  actor->stop();
  actor->wait_ended();
}

void Connections::end_all() {
  std::vector<std::weak_ptr<Actor>> actors;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    actors.swap(actors_);
  }
  for (auto& weak : actors) {
    auto actor = weak.lock();
    if (!actor) continue;
    // A connection in its loop says goodbye to the server; one still being set up has its
    // socket cut, so a blocking step (a handshake, a login) returns at once instead of at
    // its time limit.
    if (!actor->in_loop()) actor->abort();
    actor->stop();
    actor->wait_ended();
  }
}

Client::Client(std::shared_ptr<Actor> actor, std::unique_ptr<net::SocketBridge> bridge, std::string host_id)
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
  const auto started = Clock::now();
  const auto limit = options.limits.connect;
  auto addr = fmt::format("{}:{}", host.hostname, host.port);
  auto timeout_text = fmt::format("{} не ответил за {} секунд", addr, seconds_of(limit));
  auto failure_text = fmt::format("не удалось подключиться к {}", addr);
  int fd = -1;
  std::unique_ptr<net::SocketBridge> bridge;
  if (via) {
    options.progress.say_string(fmt::format("через {} к {}", via->label, addr));
    auto opening = task::with_deadline(via->open(), left_of(limit, started));
    auto opened = co_await std::move(opening);
    if (!opened) co_return fail(timeout_text);
    if (!*opened) co_return fail(opened->error().wrap(failure_text));
    auto bridged = net::bridge_to_fd(ex, std::move(**opened));
    if (!bridged) co_return fail(bridged.error().wrap(failure_text));
    fd = bridged->fd;
    bridge = std::move(bridged->bridge);
  } else {
    options.progress.say_string(fmt::format("соединяюсь с {}", addr));
    auto connecting = net::connect_tcp(host.hostname, host.port, left_of(limit, started));
    auto tcp = co_await std::move(connecting);
    if (!tcp) co_return fail(timeout_text);
    if (!*tcp) co_return fail(tcp->error().wrap(failure_text));
    fd = (**tcp)->release_fd();
    if (fd < 0) co_return fail(Error("сокет закрыт").wrap(failure_text));
  }
  co_return co_await finish_connect(fd, std::move(bridge), host, secrets, options, left_of(limit, started),
                                    timeout_text, failure_text);
}

asio::awaitable<Result<ClientHandle>> connect_stream(net::DuplexPtr stream, model::Host host,
                                                     model::HostSecrets secrets, ConnectOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const auto limit = options.limits.handshake;
  auto timeout_text = fmt::format("«{}» не ответил за {} секунд", host.name, seconds_of(limit));
  auto failure_text = fmt::format("не удалось подключиться к «{}»", host.name);
  auto bridged = net::bridge_to_fd(ex, std::move(stream));
  if (!bridged) co_return fail(bridged.error().wrap(failure_text));
  co_return co_await finish_connect(bridged->fd, std::move(bridged->bridge), host, secrets, options, limit,
                                    timeout_text, failure_text);
}

}  // namespace quorl::ssh
