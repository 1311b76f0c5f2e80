/*
 * Drives the SSH client end to end, mostly against a real sshd that each test starts for itself,
 * and checks results, progress stages and exact error texts. A shared fixture joins an in-memory
 * store of host keys to one I/O thread; its dial helper runs the connect coroutine there and hands
 * back the outcome, so dials within a test share what was learned about host keys. Commands then
 * run over the returned handle. The agent test also changes a process-wide environment variable,
 * which has to be put back afterwards.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/ssh_peers.hpp"
#include "net/tcp.hpp"
#include "ssh/client.hpp"
#include "ssh/exec.hpp"
#include "ssh/remote_history.hpp"
#include "ssh_test_support.hpp"

namespace quorl::ssh {
namespace {

using namespace quorl::testing;
using fixtures::KeyPair;

// GoogleTest builds a new fixture object for each test, so host keys learned in one test do not
// carry over to the next. Members are destroyed in reverse order: io goes first, while the trust
// store that supplied the key check still exists.
class SshClient : public ::testing::Test {
 protected:
  // Blocks until the connect coroutine has finished. The std::nullopt argument means a direct
  // route with no upstream; routes through one are built by hand in the bridge test below.
  Result<ClientHandle> dial(const model::Host& host, const model::HostSecrets& secrets,
                            std::vector<std::string>* stages = nullptr, Limits limits = {}) {
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    opt.limits = limits;
    // The callback keeps the caller's raw pointer, so the vector must outlive the connection
    // attempt. Callers read it only after dial has returned.
    if (stages) opt.progress = Progress::to([stages](std::string s) { stages->push_back(std::move(s)); });
    return io.run(connect(host, secrets, std::nullopt, opt));
  }
  MemoryTrust trust;
  IoThread io;
};

TEST_F(SshClient, FingerprintGivenToTrustEqualsSshKeygen) {
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  // The key is judged before any credential: even a login that cannot start sees it.
  auto r = dial(test_host((*sshd)->port()), {});
  // The missing password is what stops this login, so the test needs no usable account. The key
  // must nevertheless be in the store by then.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "для этого хоста не сохранён пароль");
  auto want = fixtures::keygen_fingerprint((*sshd)->host_key_public());
  ASSERT_TRUE(want);
  EXPECT_EQ(trust.stored("host-1"), *want);
}

TEST_F(SshClient, TrustOnFirstUseThenSameKeyThenChangedKeyRefused) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  int port = (*sshd)->port();
  ASSERT_TRUE(dial(test_host(port), password_secrets()));
  auto first = trust.stored("host-1");
  ASSERT_TRUE(first);
  // This dial succeeds only if the key stored by the first one is recognised as the same.
  ASSERT_TRUE(dial(test_host(port), password_secrets()));
  // A second stored host for the same server learns the key on its own.
  ASSERT_TRUE(dial(test_host(port, model::AuthKind::Password, {}, "host-2"), password_secrets()));
  EXPECT_EQ(trust.stored("host-2"), first);

  // The same port is dialled again after the restart, so the stored entry for host-1 now meets a
  // different key.
  ASSERT_TRUE((*sshd)->restart_with_new_host_key());
  auto r = dial(test_host(port), password_secrets());
  ASSERT_FALSE(r);
  // A changed key counts as a connection failure, not a refused login. message() gives just the
  // outer line, while text() also includes the reason beneath it.
  EXPECT_FALSE(r.error().is_auth_failed());
  EXPECT_EQ(r.error().message(), "не удалось подключиться к 127.0.0.1:" + std::to_string(port));
  EXPECT_NE(r.error().text().find("ключ сервера изменился"), std::string::npos) << r.error().text();
  // The refused key must not replace the stored one, or the next dial would accept it silently.
  EXPECT_EQ(trust.stored("host-1"), first);
}

TEST_F(SshClient, DirectConnectionReportsItsStagesInOrder) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  std::vector<std::string> stages;
  auto port = std::to_string((*sshd)->port());
  ASSERT_TRUE(dial(test_host((*sshd)->port()), password_secrets(), &stages));
  // The whole list is compared, so an extra, missing or reordered stage fails the test.
  EXPECT_EQ(stages, (std::vector<std::string>{"соединяюсь с 127.0.0.1:" + port, "ключ сервера принят",
                                                "вход по паролю", "сервер пустил"}));
}

// Every login outcome, against one server that knows some keys.
TEST_F(SshClient, LoginOutcomes) {
  QUORL_REQUIRE_TEST_USER();
  fixtures::TempDir keys;
  auto plain = fixtures::make_key(keys.path(), "plain", "ed25519");
  auto locked = fixtures::make_key(keys.path(), "locked", "ed25519", "open sesame");
  auto stranger = fixtures::make_key(keys.path(), "stranger", "ed25519");
  ASSERT_TRUE(plain && locked && stranger);
  fixtures::SshdOptions so;
  // The stranger key is left out, so its refusal comes from the server. The locked key is listed,
  // so its failures can only come from reading the private key on the client's side.
  so.authorized_keys = {plain->public_line, locked->public_line};
  auto sshd = fixtures::Sshd::start(so);
  ASSERT_TRUE(sshd) << sshd.error().text();
  int port = (*sshd)->port();
  auto path = [](const KeyPair& k) { return k.private_path.string(); };
  auto pass = [](std::string p) {
    model::HostSecrets s;
    s.passphrase = Secret(std::move(p));
    return s;
  };
  std::string ok = "";
  struct Case {
    const char* name;
    model::Host host;
    model::HostSecrets secrets;
    std::string want;  // "" for success; otherwise the whole text, or its start when ending in ": "
  } cases[] = {
      {"password", test_host(port), password_secrets(), ok},
      {"wrong password", test_host(port), password_secrets("nope"), "сервер отклонил авторизацию"},
      {"no saved password", test_host(port), {}, "для этого хоста не сохранён пароль"},
      {"key", test_host(port, model::AuthKind::Key, path(*plain)), {}, ok},
      {"locked key with pass phrase", test_host(port, model::AuthKind::Key, path(*locked)), pass("open sesame"), ok},
      {"locked key without pass phrase", test_host(port, model::AuthKind::Key, path(*locked)), {},
       "не читается приватный ключ " + path(*locked) + ": "},
      {"locked key wrong pass phrase", test_host(port, model::AuthKind::Key, path(*locked)), pass("wrong"),
       "не читается приватный ключ " + path(*locked) + ": "},
      {"tilde is not expanded", test_host(port, model::AuthKind::Key, "~/.ssh/id_ed25519"), {},
       "не читается приватный ключ ~/.ssh/id_ed25519: нет такого файла или каталога"},
      {"no key path", test_host(port, model::AuthKind::Key), {}, "не указан путь к приватному ключу"},
      {"unknown key", test_host(port, model::AuthKind::Key, path(*stranger)), {}, "сервер отклонил авторизацию"},
  };
  // All cases dial the same server under the same host id, so the host key matches from the second
  // case on and only the login differs.
  for (auto& c : cases) {
    auto r = dial(c.host, c.secrets);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is_auth_failed()) << c.name;
    // For the locked key just the start is pinned, up to the path and colon; the reason that
    // follows is left open.
    if (c.want.ends_with(": "))
      EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
    else
      EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

// RSA keys sign with a SHA-2 hash the server offers, never with SHA-1: this server refuses
// every other signature algorithm. (OpenSSH names both SHA-2 hashes in server-sig-algs
// whatever it accepts, so the choice between them cannot be staged here.)
TEST_F(SshClient, RsaKeySignsWithSha2) {
  QUORL_REQUIRE_TEST_USER();
  fixtures::TempDir keys;
  auto rsa = fixtures::make_key(keys.path(), "rsa", "rsa");
  ASSERT_TRUE(rsa);
  for (std::string alg : {"rsa-sha2-512"}) {
    fixtures::SshdOptions so;
    so.authorized_keys = {rsa->public_line};
    // With a single accepted algorithm, a signature made with any other hash ends in a refused
    // login, and the server log is printed to show why.
    so.extra_config = {"PubkeyAcceptedAlgorithms " + alg};
    auto sshd = fixtures::Sshd::start(so);
    ASSERT_TRUE(sshd) << sshd.error().text();
    auto r = dial(test_host((*sshd)->port(), model::AuthKind::Key, rsa->private_path.string(), alg), {});
    EXPECT_TRUE(r) << alg << ": " << r.error().text() << "\n" << (*sshd)->log();
  }
}

// The processor's own word on AES and carry-less multiplication, as the kernel lists it.
bool cpu_lists_aes() {
  // If the file cannot be opened, the loop body does not run and the answer is false, which makes
  // the cipher test expect ChaCha20.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // x86 kernels name this line "flags", ARM ones "Features". The first such line decides, so
    // only the first processor listed is looked at.
    if (!line.starts_with("flags") && !line.starts_with("Features")) continue;
    // Splitting into whole words matters: a plain substring search for "aes" would also match
    // "vaes".
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> have{std::istream_iterator<std::string>(words), {}};
    return have.contains("aes") && (have.contains("pclmulqdq") || have.contains("pmull"));
  }
  return false;
}

// Whatever ciphers a server takes, the connection is made with the best of them and
// carries data both ways; with every cipher open, AES-GCM leads where the processor does
// AES itself, ChaCha20 elsewhere.
TEST_F(SshClient, CipherIsTheBestTheServerTakes) {
  QUORL_REQUIRE_TEST_USER();
  const std::string fast = cpu_lists_aes() ? "aes128-gcm@openssh.com" : "chacha20-poly1305@openssh.com";
  struct Case {
    std::string server_takes;  // empty: sshd's own list
    // SSH picks the first cipher in the client's list that the server also takes. A server
    // offering "aes128-ctr,aes256-ctr" must therefore end up with aes256-ctr, although it names
    // aes128-ctr first.
    std::string used;
  } cases[] = {
      {"", fast},
      {"chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com"},
      {"aes128-ctr,aes256-ctr", "aes256-ctr"},
      {"aes256-gcm@openssh.com,aes128-ctr", "aes256-gcm@openssh.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_takes);
    fixtures::SshdOptions so;
    so.log_level = "DEBUG1";  // names the ciphers agreed on
    if (!c.server_takes.empty()) so.extra_config = {"Ciphers " + c.server_takes};
    auto sshd = fixtures::Sshd::start(so);
    ASSERT_TRUE(sshd) << sshd.error().text();
    // Each server has a key of its own.
    const std::string id = "cipher-" + c.server_takes;
    // Under one shared id the second server's key would look like a changed key and the dial would
    // be refused.
    auto client = dial(test_host((*sshd)->port(), model::AuthKind::Password, std::nullopt, id), password_secrets());
    ASSERT_TRUE(client) << client.error().text() << "\n" << (*sshd)->log();
    // The limit is raised to 1,000,000 bytes so that the 300,000 bytes of output arrive uncut and
    // can be compared in full.
    auto out = io.run(exec(*client, "head -c 300000 /dev/zero | tr '\\0' y", 1'000'000));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, std::string(300000, 'y'));
    const std::string log = (*sshd)->log();
    // The trailing space makes the whole cipher name match, not just a prefix of a longer one.
    // Each direction is negotiated separately, so both log lines are checked.
    EXPECT_NE(log.find("kex: client->server cipher: " + c.used + " "), std::string::npos) << log;
    EXPECT_NE(log.find("kex: server->client cipher: " + c.used + " "), std::string::npos) << log;
  }
}

// Saves SSH_AUTH_SOCK before the test and restores it afterwards, because the variable belongs to
// the whole process and later tests would see the change.
class AgentLogin : public SshClient {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from getenv may stop being valid once setenv or
    // unsetenv is called. If the variable was unset, saved_ stays empty and TearDown removes it
    // again.
    if (const char* s = std::getenv("SSH_AUTH_SOCK")) saved_ = s;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("SSH_AUTH_SOCK", saved_->c_str(), 1);
    else
      ::unsetenv("SSH_AUTH_SOCK");
  }
  std::optional<std::string> saved_;
};

// Walks one host through four agent states in order: no socket, an empty agent, one unknown key,
// then an accepted key as well. Each step builds on the one before, so their order matters.
TEST_F(AgentLogin, Outcomes) {
  QUORL_REQUIRE_TEST_USER();
  fixtures::TempDir keys;
  auto known = fixtures::make_key(keys.path(), "known", "ed25519");
  auto stranger = fixtures::make_key(keys.path(), "stranger", "ed25519");
  ASSERT_TRUE(known && stranger);
  fixtures::SshdOptions so;
  so.authorized_keys = {known->public_line};
  auto sshd = fixtures::Sshd::start(so);
  ASSERT_TRUE(sshd) << sshd.error().text();
  auto host = test_host((*sshd)->port(), model::AuthKind::Agent);

  ::unsetenv("SSH_AUTH_SOCK");
  auto r = dial(host, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_auth_failed());
  EXPECT_TRUE(r.error().text().starts_with("ssh-агент недоступен: ")) << r.error().text();

  auto agent = fixtures::SshAgent::start();
  ASSERT_TRUE(agent) << agent.error().text();
  ::setenv("SSH_AUTH_SOCK", (*agent)->socket().c_str(), 1);
  r = dial(host, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_auth_failed());
  EXPECT_EQ(r.error().text(), "в ssh-агенте нет ни одного ключа");

  // The server does not know this key, so the outcome reads the same as a wrong password.
  ASSERT_TRUE((*agent)->add(stranger->private_path));
  r = dial(host, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_auth_failed());
  EXPECT_EQ(r.error().text(), "сервер отклонил авторизацию");

  // The first identity is refused, the second logs in.
  ASSERT_TRUE((*agent)->add(known->private_path));
  r = dial(host, {});
  EXPECT_TRUE(r) << r.error().text();
}

TEST_F(SshClient, ConnectFailures) {
  // A server that accepts and never sends its banner.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel to choose a free one; getsockname then writes the choice back
  // into this structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes TCP handshakes for a listening socket even though nothing calls accept.
  // The client therefore gets connected and then waits for a banner, which shows that the connect
  // limit covers more than the TCP step.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  int silent_port = ntohs(a.sin_port);
  int closed_port = fixtures::free_port();

  Limits quick;
  quick.connect = std::chrono::seconds(1);
  auto r = dial(test_host(silent_port), password_secrets(), nullptr, quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "127.0.0.1:" + std::to_string(silent_port) + " не ответил за 1 секунд");

  r = dial(test_host(closed_port), password_secrets());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_auth_failed());
  EXPECT_EQ(r.error().message(), "не удалось подключиться к 127.0.0.1:" + std::to_string(closed_port));
  // The outer message names only the address, so the underlying reason has to be present among the
  // causes.
  EXPECT_FALSE(r.error().causes().empty());
  ::close(silent);
}

TEST_F(SshClient, StreamAndUpstreamRoutesRunOverTheSocketBridge) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  int port = (*sshd)->port();
  auto host = test_host(port);

  // connect_stream over a TCP stream the caller opened.
  auto client = io.run([&]() -> boost::asio::awaitable<Result<ClientHandle>> {
    // The result has two layers: an empty outer value means time ran out, and the inner one holds
    // either the stream or an error. Both must be checked before the double dereference that moves
    // the stream out.
    auto tcp = co_await net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), Limits{}.connect);
    if (!tcp) co_return fail("no connection in time");
    if (!*tcp) co_return fail(tcp->error());
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    co_return co_await connect_stream(std::move(**tcp), host, password_secrets(), opt);
  }());
  ASSERT_TRUE(client) << client.error().text();
  auto out = io.run(exec(*client, "echo bridged; head -c 300000 /dev/zero | tr '\\0' x"));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->starts_with("bridged\n"));
  // "bridged\n" is 8 bytes, followed by 300,000 from head, so nothing may be lost or cut at the
  // default output limit.
  EXPECT_EQ(out->size(), 8u + 300000u);

  // A route through an upstream: its stream is opened by the upstream's opener.
  std::vector<std::string> stages;
  ConnectOptions opt;
  opt.check_host_key = trust.check();
  opt.connections = io.connections();
  opt.progress = Progress::to([&](std::string s) { stages.push_back(std::move(s)); });
  // The opener runs later, inside connect, and captures the port by value. It returns the TCP
  // stream behind the general stream pointer, so the client does not see what kind of transport it
  // was given.
  Via via{"прокси 1", [port]() -> boost::asio::awaitable<Result<net::DuplexPtr>> {
            auto tcp = co_await net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), Limits{}.connect);
            if (!tcp) co_return fail("no connection in time");
            if (!*tcp) co_return fail(tcp->error());
            co_return net::DuplexPtr(std::move(**tcp));
          }};
  auto via_client = io.run(connect(host, password_secrets(), via, opt));
  ASSERT_TRUE(via_client) << via_client.error().text();
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "через прокси 1 к 127.0.0.1:" + std::to_string(port));
}

TEST_F(SshClient, ExecKeepsStandardOutputOnlyAndHasALimit) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  Limits limits;
  // The limit is given at dial time and then applies to commands run on that connection, which is
  // why the exec calls below do not pass it.
  limits.exec = std::chrono::seconds(1);
  auto client = dial(test_host((*sshd)->port()), password_secrets(), nullptr, limits);
  ASSERT_TRUE(client) << client.error().text();
  auto out = io.run(exec(*client, "echo out; echo err >&2; printf '\\377'"));
  ASSERT_TRUE(out) << out.error().text();
  // "err" went to standard error and is absent. The byte 0xFF (octal 377) is not valid UTF-8, so
  // it comes back as the replacement character U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(*out, "out\n\xEF\xBF\xBD");
  auto capped = io.run(exec(*client, "head -c 100000 /dev/zero | tr '\\0' y", 1000));
  ASSERT_TRUE(capped);
  // Output beyond the limit is cut, not treated as an error: 100,000 bytes are produced and the
  // first 1,000 are returned as a success.
  EXPECT_EQ(*capped, std::string(1000, 'y'));
  auto slow = io.run(exec(*client, "sleep 5"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "хост не ответил за 1 секунд");
  // The connection is still good for the next command.
  auto again = io.run(exec(*client, "echo again"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "again\n");
}

TEST_F(SshClient, RemoteHistoryOfTheTestAccount) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  auto client = dial(test_host((*sshd)->port()), password_secrets());
  ASSERT_TRUE(client) << client.error().text();
  // Sets aside the account's own history, if there is one, before writing a known file. The
  // commands are joined with semicolons, so a failed copy does not stop the rest.
  auto wrote = io.run(exec(*client,
                           "cp ~/.bash_history ~/.bash_history.quorl-saved 2>/dev/null; "
                           "printf '#1700000000\\nls -la\\nuptime\\n' > ~/.bash_history; echo done"));
  ASSERT_TRUE(wrote && *wrote == "done\n");
  auto out = io.run(exec(*client, history::remote_command(500)));
  (void)io.run(exec(*client, "if [ -f ~/.bash_history.quorl-saved ]; then mv ~/.bash_history.quorl-saved ~/.bash_history; "
                             "else rm -f ~/.bash_history; fi"));
  // Checked only after the original history has been put back, so a failed read does not leave the
  // test data in the account.
  ASSERT_TRUE(out) << out.error().text();
  auto source = fixtures::test_user_home() + "/.bash_history";
  auto entries = history::parse(*out);
  ASSERT_GE(entries.size(), 2u);
  // Entries come newest first, so the file's last line leads. The "#1700000000" line dates only
  // the command right after it: "ls -la" gets that time and "uptime" has none.
  EXPECT_EQ(entries[0], (model::RemoteHistoryEntry{"uptime", std::nullopt, source}));
  EXPECT_EQ(entries[1], (model::RemoteHistoryEntry{"ls -la", 1700000000, source}));
}

}  // namespace
}  // namespace quorl::ssh
