// Terminals over /rpc of a real core server: SSH shells on a loopback sshd with each kind
// of stored login, one-off logins, refusals, the local terminal, remote history, and the
// end of every shell when its socket goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/ssh_peers.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/core_server.hpp"
#include "support/held.hpp"
#include "support/rpc_client.hpp"
#include "util/base64.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "terminal-test-token";
// How long a frame may take before the test gives up on it (a bound, not a measurement).
constexpr auto kPatience = 30s;

std::string str(const json::Value& v) { return std::string(v.as_string()); }

// A reply as the test sees it: the result, or the error's code and message.
using test::Answer;

// One /rpc socket of the suite, with its token, driven from the test thread (the shared
// test client, tests/support/rpc_client.hpp). Events read while waiting for a reply are
// kept, in order, as parsed values and as their exact text.
class RpcSocket : public test::RpcSocket {
 public:
  explicit RpcSocket(std::uint16_t port) : test::RpcSocket(port, std::string(kToken)) {}
};

json::Value b64(std::string_view text) { return json::Value(util::encode_base64(text)); }

// Whether the process is gone, waiting up to the test's patience for it to go.
bool process_ends(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One sshd with two authorised keys (one as a file, one only in the agent) and one local
// core server for the whole suite.
class TerminalRpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    dir_ = new fixtures::TempDir("quorl-terminal-rpc");
    auto file_key = fixtures::make_key(dir_->path(), "file-key", "ed25519");
    auto agent_key = fixtures::make_key(dir_->path(), "agent-key", "ed25519");
    ASSERT_TRUE(file_key && agent_key);
    key_path_ = new std::string(file_key->private_path.string());
    fixtures::SshdOptions options;
    options.authorized_keys = {file_key->public_line, agent_key->public_line};
    auto sshd = fixtures::Sshd::start(options);
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
    auto agent = fixtures::SshAgent::start();
    ASSERT_TRUE(agent) << agent.error().text();
    agent_ = agent->release();
    ASSERT_TRUE(agent_->add(agent_key->private_path));
    // The core asks the agent named by this process's environment.
    ::setenv("SSH_AUTH_SOCK", agent_->socket().c_str(), 1);
    server_ = start_server(true).release();
  }

  static void TearDownTestSuite() {
    if (server_) server_->stop();
    delete server_;
    delete agent_;
    delete sshd_;
    delete key_path_;
    delete dir_;
  }

  static std::unique_ptr<server::Server> start_server(bool local) {
    return test::start_core(dir_->path() / (local ? "local-core" : "remote-core"), kToken, local);
  }

  void SetUp() override {
    if (!fixtures::test_user_exists())
      GTEST_SKIP() << test::kNoTestUser;
    ASSERT_NE(server_, nullptr);
    rpc_.emplace(server_->port());
  }

  // A host on the loopback sshd; `extra` adds or replaces fields of the host form.
  std::string add_host(std::string_view auth, json::Object extra = {}) {
    auto host = rpc_->ok("hosts.create", test::loopback_host(fmt::format("loopback {}", ++hosts_made_), sshd_->port(),
                                                             auth, std::move(extra)));
    return host.is_object() ? str(host.at("id")) : std::string();
  }

  json::Object password_host() { return {{"password", fixtures::kTestPassword}}; }

  // shell.open on `host` (none: the local terminal); the session id, or "" after a failure.
  std::string open(std::optional<std::string> host, json::Object extra = {}) {
    json::Object params{{"cols", 80}, {"rows", 24}};
    if (host) params["hostId"] = *host;
    for (auto& [k, v] : extra) params[k] = v;
    auto a = rpc_->call("shell.open", params);
    EXPECT_TRUE(a.ok) << a.message;
    return a.ok ? str(a.result.at("sessionId")) : std::string();
  }

  void type(const std::string& session, std::string_view text) {
    rpc_->ok("shell.input", json::Object{{"sessionId", session}, {"data", b64(text)}});
  }

  // The exact ending of a session: shell.exit (with the code when given) then session.state.
  static std::vector<std::string> ending_of(const std::string& session, std::optional<std::uint32_t> code) {
    std::string exit = fmt::format(R"({{"event":"shell.exit","sessionId":"{}")", session);
    if (code) exit += fmt::format(R"(,"code":{})", *code);
    exit += "}";
    return {exit, fmt::format(R"({{"event":"session.state","sessionId":"{}","state":"closed"}})", session)};
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline fixtures::SshAgent* agent_ = nullptr;
  static inline server::Server* server_ = nullptr;
  static inline std::string* key_path_ = nullptr;
  static inline int hosts_made_ = 0;
  std::optional<RpcSocket> rpc_;
};

// Each kind of stored login opens a shell that runs what is typed; the dial's stages reach
// the page under the trace id, the last one before the reply; the host is marked as used.
TEST_F(TerminalRpc, EachStoredLoginOpensAShellThatRunsWhatIsTyped) {
  struct Case {
    std::string auth;
    json::Object extra;
    std::string login_stage;
  };
  const std::vector<Case> cases = {
      {"password", password_host(), "вход по паролю"},
      {"key", {{"keyPath", *key_path_}}, "вход по ключу " + *key_path_},
      {"agent", {}, "вход через ssh-агент"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    const std::string host = add_host(c.auth, c.extra);
    const std::string trace = "trace-" + c.auth;
    const std::string session = open(host, {{"traceId", trace}});
    ASSERT_FALSE(session.empty());
    const auto stages = rpc_->stages(trace);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), fmt::format("соединяюсь с 127.0.0.1:{}", sshd_->port()));
    EXPECT_NE(std::find(stages.begin(), stages.end(), c.login_stage), stages.end());
    EXPECT_EQ(stages.back(), "открываю терминал");

    type(session, "echo typed-$((40+2))\n");
    EXPECT_TRUE(rpc_->wait_output(session, "typed-42")) << rpc_->output(session);
    rpc_->ok("shell.close", json::Object{{"sessionId", session}});
    ASSERT_TRUE(rpc_->wait_closed(session));

    bool used = false;
    const json::Value hosts = rpc_->ok("hosts.list");
    for (const auto& h : hosts.as_array())
      if (str(h.at("id")) == host) used = h.as_object().contains("lastUsedAt");
    EXPECT_TRUE(used);
  }
}

// A resize reaches the remote terminal; the shell's exit status, then the end, come as
// events in their exact form; afterwards the session refuses input until it is closed.
TEST_F(TerminalRpc, SshShellResizesAndReportsItsExit) {
  const std::string session = open(add_host("password", password_host()));
  ASSERT_FALSE(session.empty());
  rpc_->ok("shell.resize", json::Object{{"sessionId", session}, {"cols", 120}, {"rows", 40}});
  type(session, "stty size; exit 3\n");
  ASSERT_TRUE(rpc_->wait_closed(session)) << rpc_->output(session);
  EXPECT_NE(rpc_->output(session).find("40 120"), std::string::npos) << rpc_->output(session);
  EXPECT_EQ(rpc_->ending(session), ending_of(session, 3));
  EXPECT_EQ(rpc_->trace_events(), 0u) << "no trace id, no trace events";

  const json::Object input{{"sessionId", session}, {"data", b64("x")}};
  EXPECT_EQ(rpc_->call("shell.input", input).message, "сессия уже закрыта");
  EXPECT_EQ(rpc_->call("shell.resize", json::Object{{"sessionId", session}, {"cols", 1}, {"rows", 1}}).message,
            "сессия уже закрыта");
  rpc_->ok("shell.close", json::Object{{"sessionId", session}});
  EXPECT_EQ(rpc_->call("shell.input", input).message, "сессия закрыта");
}

// A refused login answers "auth_failed" with the exact text; a one-off login (both name
// and password) stands in for the stored one for that call and is never stored.
TEST_F(TerminalRpc, RefusedLoginsAndOneOffLogins) {
  const std::string wrong = add_host("password", {{"password", "not-the-password"}});
  const std::string missing_key = add_host("key", {{"keyPath", "/nonexistent/quorl-key"}});
  const std::string key = add_host("key", {{"keyPath", *key_path_}});
  struct Case {
    std::string name;
    std::string host;
    json::Object login;
    std::string refusal;  // empty: the shell opens
  };
  const std::vector<Case> cases = {
      {"stored password wrong", wrong, {}, "сервер отклонил авторизацию"},
      {"name alone is no one-off login", wrong, {{"username", fixtures::kTestUser}}, "сервер отклонил авторизацию"},
      {"one-off password", wrong, {{"username", fixtures::kTestUser}, {"password", fixtures::kTestPassword}}, ""},
      {"key file missing", missing_key, {}, "не читается приватный ключ /nonexistent/quorl-key: нет такого файла или каталога"},
      {"one-off login replaces the key", key, {{"username", fixtures::kTestUser}, {"password", "wrong"}},
       "сервер отклонил авторизацию"},
      {"one-off password on a key host", missing_key,
       {{"username", fixtures::kTestUser}, {"password", fixtures::kTestPassword}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object params{{"hostId", c.host}, {"cols", 80}, {"rows", 24}};
    for (auto& [k, v] : c.login) params[k] = v;
    auto a = rpc_->call("shell.open", params);
    if (c.refusal.empty()) {
      ASSERT_TRUE(a.ok) << a.message;
      const std::string session = str(a.result.at("sessionId"));
      type(session, "echo one-$((1+1))-off\n");
      EXPECT_TRUE(rpc_->wait_output(session, "one-2-off"));
      rpc_->ok("shell.close", json::Object{{"sessionId", session}});
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.code, "auth_failed");
      EXPECT_EQ(a.message, c.refusal);
    }
  }
  auto stored = rpc_->ok("hosts.reveal", json::Object{{"id", wrong}});
  EXPECT_EQ(str(stored.at("password")), "not-the-password");
}

// Hosts the dialler refuses before it touches the network.
TEST_F(TerminalRpc, HostsRefusedBeforeDialling) {
  const std::string ftp = add_host("password", {{"protocol", "ftp"}, {"name", "old ftp"}});
  const std::string proxied = add_host("password", {{"proxyMode", "fixed"}});
  const std::string tagged = add_host("password", {{"proxyMode", "auto"}, {"proxyTag", "work"}});
  struct Case {
    std::string host;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ftp, "«old ftp» — хост по FTP. Quorl его хранит и переносит, но подключаться умеет только по SSH"},
      {"no-such-host", "Хост не найден"},
      {proxied, "У хоста включён прокси, но конкретный не выбран"},
      {tagged, "Нет ни одного прокси с тегом «work» для авто-выбора"},
  };
  for (const auto& c : cases) {
    auto a = rpc_->call("shell.open", json::Object{{"hostId", c.host}, {"cols", 80}, {"rows", 24}, {"traceId", "t"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code, "error");
    EXPECT_EQ(a.message, c.message);
  }
  EXPECT_EQ(rpc_->trace_events(), 0u);
}

// The server key is trusted on first use per host and held to afterwards.
TEST_F(TerminalRpc, ChangedServerKeyIsRefused) {
  auto own = fixtures::Sshd::start();
  ASSERT_TRUE(own) << own.error().text();
  const std::string host = add_host("password", {{"password", fixtures::kTestPassword}, {"port", (*own)->port()}});
  const std::string first = open(host);
  ASSERT_FALSE(first.empty());
  rpc_->ok("shell.close", json::Object{{"sessionId", first}});
  auto kept = fixtures::keygen_fingerprint((*own)->host_key_public());
  ASSERT_TRUE(kept);

  ASSERT_TRUE((*own)->restart_with_new_host_key());
  auto fingerprint = fixtures::keygen_fingerprint((*own)->host_key_public());
  ASSERT_TRUE(fingerprint);
  auto a = rpc_->call("shell.open", json::Object{{"hostId", host}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(a.code, "error");
  // Both keys: the one shown now and the one kept since the first connection.
  EXPECT_EQ(a.message, fmt::format("не удалось подключиться к 127.0.0.1:{}: ключ сервера изменился ({}), а запомнен {}",
                                   (*own)->port(), *fingerprint, *kept));
}

// The local terminal: its size, its exit status, its refusals once ended; two terminals
// are two sessions and closing one leaves the other.
TEST_F(TerminalRpc, LocalTerminal) {
  const std::string first = open(std::nullopt, {{"cols", 100}, {"rows", 30}});
  const std::string second = open(std::nullopt);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);

  type(first, "stty size; exit 7\n");
  ASSERT_TRUE(rpc_->wait_closed(first)) << rpc_->output(first);
  EXPECT_NE(rpc_->output(first).find("30 100"), std::string::npos) << rpc_->output(first);
  EXPECT_EQ(rpc_->ending(first), ending_of(first, 7));
  EXPECT_EQ(rpc_->call("shell.input", json::Object{{"sessionId", first}, {"data", b64("x")}}).message,
            "оболочка уже закрыта");
  EXPECT_EQ(rpc_->call("shell.resize", json::Object{{"sessionId", first}, {"cols", 9}, {"rows", 9}}).message,
            "оболочка уже закрыта");
  EXPECT_EQ(rpc_->call("history.remote", json::Object{{"sessionId", second}}).message,
            "это оболочка своей машины, сервера за ней нет");

  rpc_->ok("shell.close", json::Object{{"sessionId", first}});
  type(second, "echo still-$((2+3))\n");
  EXPECT_TRUE(rpc_->wait_output(second, "still-5"));
  rpc_->ok("shell.close", json::Object{{"sessionId", second}});
  // Hung up, the shell ends with code 1.
  ASSERT_TRUE(rpc_->wait_closed(second));
  EXPECT_EQ(rpc_->ending(second), ending_of(second, 1));
}

TEST_F(TerminalRpc, InputAndSessionRefusals) {
  const std::string session = open(std::nullopt);
  ASSERT_FALSE(session.empty());
  struct Case {
    std::string method;
    json::Object params;
    std::string message;  // empty: answers null
  };
  const std::vector<Case> cases = {
      {"shell.input", {{"sessionId", session}, {"data", "not base64!"}}, "данные не в base64"},
      {"shell.input", {{"sessionId", session}, {"data", ""}}, ""},
      {"shell.input", {{"sessionId", "unknown"}, {"data", "eA=="}}, "сессия закрыта"},
      {"shell.resize", {{"sessionId", "unknown"}, {"cols", 80}, {"rows", 24}}, "сессия закрыта"},
      {"shell.close", {{"sessionId", "unknown"}}, ""},
      {"history.remote", {{"sessionId", "unknown"}}, "сессия закрыта"},
      {"shell.open", {{"cols", 80}}, "неверные параметры: missing field `rows`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + json::write(c.params));
    auto a = rpc_->call(c.method, c.params);
    if (c.message.empty()) {
      EXPECT_TRUE(a.ok) << a.message;
      EXPECT_TRUE(a.result.is_null());
    } else {
      EXPECT_FALSE(a.ok);
      // The decoder's own reason follows the message as its cause.
      EXPECT_EQ(a.message.substr(0, c.message.size()), c.message) << a.message;
    }
  }
  type(session, "echo alive-$((3*3))\n");
  EXPECT_TRUE(rpc_->wait_output(session, "alive-9"));
}

// The history files of the machine behind an SSH terminal, newest first, `limit` lines
// of each file (0 gives none).
TEST_F(TerminalRpc, RemoteHistoryReadsTheHostsHistoryFiles) {
  const std::string session = open(add_host("password", password_host()));
  ASSERT_FALSE(session.empty());
  const std::string mark = fmt::format("echo history-mark-{}", ::getpid());
  const std::string file = fixtures::test_user_home() + "/.bash_history";
  // This shell keeps no history of its own, so only the line written here is added.
  type(session, fmt::format("unset HISTFILE; echo '{}' >> ~/.bash_history; echo wr''itten\n", mark));
  ASSERT_TRUE(rpc_->wait_output(session, "written"));

  auto newest = rpc_->ok("history.remote", json::Object{{"sessionId", session}});
  ASSERT_TRUE(newest.is_array() && !newest.as_array().empty()) << json::write(newest);
  EXPECT_EQ(json::write(newest.as_array().front()),
            json::write(json::Object{{"command", mark}, {"source", file}}));

  auto one = rpc_->ok("history.remote", json::Object{{"sessionId", session}, {"limit", 1}});
  std::vector<std::string> from_bash;
  for (const auto& e : one.as_array())
    if (str(e.at("source")) == file) from_bash.push_back(str(e.at("command")));
  EXPECT_EQ(from_bash, std::vector<std::string>{mark});

  auto none = rpc_->ok("history.remote", json::Object{{"sessionId", session}, {"limit", 0}});
  EXPECT_EQ(json::write(none), "[]");

  type(session, fmt::format("sed -i '/history-mark-{}/d' ~/.bash_history; exit\n", ::getpid()));
  EXPECT_TRUE(rpc_->wait_closed(session));
}

// When the page's socket goes, every shell it opened ends: the local shell is hung up and
// the remote one loses its channel (the loopback sshd runs it on this machine).
TEST_F(TerminalRpc, ClosingTheSocketEndsItsShells) {
  const std::vector<std::optional<std::string>> kinds = {std::nullopt, add_host("password", password_host())};
  std::vector<pid_t> shells;
  for (const auto& host : kinds) {
    const std::string session = open(host);
    ASSERT_FALSE(session.empty());
    type(session, "echo pid-$$-e''nd\n");
    ASSERT_TRUE(rpc_->wait_output(session, "-end"));
    const std::string& out = rpc_->output(session);
    const auto at = out.rfind("pid-");
    shells.push_back(static_cast<pid_t>(std::stol(out.substr(at + 4))));
  }
  rpc_->close();
  rpc_.reset();
  for (pid_t pid : shells) EXPECT_TRUE(process_ends(pid)) << pid;
}

// A core that does not run on the user's machine refuses the local terminal first of all;
// the SSH terminal and remote history need a signed-in user.
TEST_F(TerminalRpc, CoreElsewhereAndNoUser) {
  std::unique_ptr<server::Server> remote = start_server(false);
  ASSERT_TRUE(remote);
  RpcSocket rpc(remote->port());
  struct Case {
    std::string method;
    json::Object params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shell.open", {{"cols", 80}, {"rows", 24}}, "ядро работает не на этой машине"},
      {"shell.open", {{"hostId", "h"}, {"cols", 80}, {"rows", 24}}, "Нужно войти"},
      {"history.remote", {{"bad", true}}, "Нужно войти"},
  };
  for (const auto& c : cases) {
    auto a = rpc.call(c.method, c.params);
    EXPECT_EQ(a.message, c.message) << c.method;
  }
  rpc.close();
}

// ---- What a terminal leaves behind ------------------------------------------------------
// The server runs inside this test process: its descriptors and threads are this process's.

using test::describe;
using test::Held;
using test::held_now;

// Waits (up to the test's patience) until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What the core holds once it has stopped changing.
std::optional<Held> settled() { return test::settled(kPatience); }

std::string read_small_file(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The lines a command prints.
std::vector<std::string> lines_of(const std::string& command) {
  std::vector<std::string> out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  ::pclose(p);
  return out;
}

// Processes running now (zombies have no command line) whose command line holds `marker`.
std::vector<pid_t> running_with(const std::string& marker) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_small_file(it->path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(marker) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Whether `pid` is a child of this process that has not been reaped: still running, or a
// zombie nobody waited for.
bool unreaped_child(pid_t pid) {
  const std::string stat = read_small_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  int ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1) return false;
  return ppid == ::getpid();
}

// The process id the shell of `session` prints.
pid_t shell_pid(RpcSocket& rpc, const std::string& session) {
  if (!rpc.wait_output(session, "-end")) return -1;
  const std::string& out = rpc.output(session);
  const auto at = out.rfind("pid-");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(out.substr(at + 4)));
}

// The test user's logged-in sessions that the sshd `sshd` still keeps.
std::vector<std::string> sshd_sessions(pid_t sshd) {
  return lines_of(fmt::format("pgrep -a -P {} -f 'sshd: {}'", sshd, fixtures::kTestUser));
}

std::string open_on(RpcSocket& rpc, std::optional<std::string> host) {
  json::Object params{{"cols", 80}, {"rows", 24}};
  if (host) params["hostId"] = *host;
  auto a = rpc.call("shell.open", params);
  EXPECT_TRUE(a.ok) << a.message;
  return a.ok ? str(a.result.at("sessionId")) : std::string();
}

void type_on(RpcSocket& rpc, const std::string& session, std::string_view text) {
  rpc.ok("shell.input", json::Object{{"sessionId", session}, {"data", b64(text)}});
}

// A terminal that has shown it runs what is typed.
std::string open_running(RpcSocket& rpc, std::optional<std::string> host) {
  const std::string session = open_on(rpc, std::move(host));
  if (session.empty()) return session;
  type_on(rpc, session, "echo up-$((20+22))\n");
  EXPECT_TRUE(rpc.wait_output(session, "up-42")) << rpc.output(session);
  return session;
}

// Every way an SSH terminal (and the local one) can end leaves the core holding exactly
// what it held before: no descriptor, no thread, and no session left on the server.
TEST_F(TerminalRpc, EveryWayATerminalEndsLeavesNothingBehind) {
  constexpr int kCycles = 20;
  const std::string host = add_host("password", password_host());
  const std::string refused = add_host("password", {{"password", "not-the-password"}});
  struct Case {
    std::string name;
    std::function<void()> cycle;
  };
  const std::vector<Case> cases = {
      {"open, then shell.close",
       [&] {
         const std::string s = open_running(*rpc_, host);
         rpc_->ok("shell.close", json::Object{{"sessionId", s}});
         EXPECT_TRUE(rpc_->wait_closed(s));
       }},
      {"open, then exit on the server",
       [&] {
         const std::string s = open_running(*rpc_, host);
         type_on(*rpc_, s, "exit\n");
         EXPECT_TRUE(rpc_->wait_closed(s));
       }},
      {"wrong password",
       [&] {
         auto a = rpc_->call("shell.open", json::Object{{"hostId", refused}, {"cols", 80}, {"rows", 24}});
         EXPECT_EQ(a.code, "auth_failed") << a.message;
       }},
      {"open, then the socket closes",
       [&] {
         RpcSocket rpc(server_->port());
         open_running(rpc, host);
         rpc.close();
       }},
      // Closed at once: a login shell takes seconds to start here, and its hang-up is the same.
      {"local terminal, then shell.close",
       [&] {
         const std::string s = open_on(*rpc_, std::nullopt);
         rpc_->ok("shell.close", json::Object{{"sessionId", s}});
         EXPECT_TRUE(rpc_->wait_closed(s));
       }},
  };
  // What a first use sets up for good (the resolver's thread, for one) is not a leak.
  for (const auto& c : cases) c.cycle();
  ASSERT_TRUE(eventually([] { return sshd_sessions(sshd_->pid()).empty(); }))
      << ::testing::PrintToString(sshd_sessions(sshd_->pid()));
  const auto settled_before = settled();
  ASSERT_TRUE(settled_before);
  const Held before = *settled_before;
  std::printf("[ held     ] before: %s\n", describe(before).c_str());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cycle that fails ends the case: its next ones would only repeat the failure.
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failures = result->total_part_count();
    for (int i = 0; i < kCycles && result->total_part_count() == failures; ++i) c.cycle();
    Held after;
    const bool back = eventually([&] { return (after = held_now()) == before; });
    std::printf("[ held     ] after %d x %s: %s\n", kCycles, c.name.c_str(), describe(after).c_str());
    EXPECT_TRUE(back) << "before: " << describe(before) << "; after: " << describe(after);
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = sshd_sessions(sshd_->pid())).empty(); }))
        << ::testing::PrintToString(left);
  }
}

// A local terminal ends for sure when it is closed or its socket goes, even when the shell
// or the program in its foreground ignores the hang-up: nothing of it keeps running and
// the shell is reaped.
TEST_F(TerminalRpc, LocalTerminalsThatIgnoreTheHangUpEndAllTheSame) {
  struct Case {
    std::string name;
    std::string command;  // what is typed; {0} is the argument of its sleep
    // The sleep's argument around a number unique to the case, so its processes can be
    // found by their command line; empty when nothing runs but the shell.
    std::string sleep;
    bool close_socket;
  };
  const std::vector<Case> cases = {
      {"idle shell ignores the hang-up, shell.close", "trap '' HUP; echo pid-$$-e''nd\n", "", false},
      {"busy shell ignores the hang-up, socket closes",
       "trap '' HUP; echo pid-$$-e''nd; while :; do sleep {0}; done\n", "0.{}", true},
      {"foreground program ignores the hang-up, shell.close",
       "echo pid-$$-e''nd; sh -c 'trap \"\" HUP; sleep {0}'\n", "6{}", false},
      {"foreground program ignores the hang-up, socket closes",
       "echo pid-$$-e''nd; sh -c 'trap \"\" HUP; sleep {0}'\n", "6{}", true},
  };
  const auto before = settled();
  ASSERT_TRUE(before);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string arg = fmt::format(fmt::runtime(c.sleep), fmt::format("{}{}", ::getpid(), ++n));
    const std::string marker = "sleep " + arg;
    std::optional<RpcSocket> own;
    RpcSocket& rpc = c.close_socket ? own.emplace(server_->port()) : *rpc_;
    const std::string session = open_on(rpc, std::nullopt);
    ASSERT_FALSE(session.empty());
    type_on(rpc, session, fmt::format(fmt::runtime(c.command), arg));
    const pid_t shell = shell_pid(rpc, session);
    ASSERT_GT(shell, 0) << rpc.output(session);
    if (!c.sleep.empty()) {
      ASSERT_TRUE(eventually([&] { return !running_with(marker).empty(); }));
    }
    if (c.close_socket) {
      rpc.close();
      own.reset();
    } else {
      rpc.ok("shell.close", json::Object{{"sessionId", session}});
    }
    EXPECT_TRUE(eventually([&] { return !unreaped_child(shell); })) << "shell " << shell;
    if (!c.sleep.empty()) {
      std::vector<pid_t> left;
      EXPECT_TRUE(eventually([&] { return (left = running_with(marker)).empty(); }))
          << ::testing::PrintToString(left);
    }
    // Both of the terminal's threads have ended and its descriptors are closed.
    Held after;
    EXPECT_TRUE(eventually([&] { return (after = held_now()) == *before; }))
        << "before: " << describe(*before) << "; after: " << describe(after);
  }
}

}  // namespace
}  // namespace quorl
