// The sync server's account and vault routes over the real engine and store, spoken to
// over plain sockets so that bodies, lengths, chunking and slow clients are the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/totp.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "support/rpc_client.hpp"

namespace quorl::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::chrono::milliseconds took{};
};

// A connection to the server on 127.0.0.1, from `from` (another loopback address stands
// for another client).
int connect_to(std::uint16_t port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the server sends until it closes or a whole response (by its length) came.
std::string read_response(int fd) {
  std::string in;
  char buf[65536];
  for (;;) {
    const auto end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto at = in.find("Content-Length: ");
      if (at != std::string::npos && at < end) {
        const auto length = std::stoul(in.substr(at + 16));
        if (in.size() >= end + 4 + length) return in;
      } else if (in.starts_with("HTTP/1.1 204") || in.starts_with("HTTP/1.1 100")) {
        return in;
      }
    }
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return in;
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// One request on a connection of its own. The body is sent beside the reading, as a real
// client does, so a refusal that comes before the body is read is seen.
Reply request(std::uint16_t port, std::string_view method, std::string_view target,
              std::vector<std::string> headers, std::string body = {}, bool chunked = false,
              const char* from = nullptr) {
  const auto start = Clock::now();
  int fd = connect_to(port, from);
  if (fd < 0) throw std::runtime_error("nothing listens");
  std::string wire = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (auto& h : headers) wire += h + "\r\n";
  if (chunked) {
    wire += "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      const auto piece = body.substr(at, 65536);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      wire += size + piece + "\r\n";
    }
    wire += "0\r\n\r\n";
  } else {
    if (!body.empty() || method == "POST" || method == "PUT") wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    wire += "\r\n" + body;
  }
  std::thread sender([fd, wire] {
    std::size_t sent = 0;
    while (sent < wire.size()) {
      const auto n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  auto raw = read_response(fd);
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  Reply r;
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (raw.size() < 12) return r;
  r.status = std::stoi(raw.substr(9, 3));
  const auto end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  return r;
}

const std::vector<std::string> kJson{"Content-Type: application/json"};

std::string login_body(std::string_view name, std::string_view password, std::optional<std::string> code = {}) {
  json::Object o;
  o["username"] = name;
  o["password"] = password;
  if (code) o["code"] = *code;
  return json::write(o, json::Order::Declared);
}

// The code of the current time step, or of a later one (`steps_ahead`): codes are good
// within one step either side, and each step once.
std::string now_code(const std::string& key, int steps_ahead = 0) {
  auto code = crypto::totp::code_at(key, std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                         .count() +
                                     std::int64_t{crypto::totp::kPeriod} * steps_ahead);
  return code.value_or("");
}

struct SyncServer : ::testing::Test {
  std::filesystem::path data = std::filesystem::temp_directory_path() /
                               ("quorl-sync-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<Server> server;
  std::uint16_t port = 0;

  void run(std::optional<std::string> word = std::string("W"), std::chrono::milliseconds request_time = 15s,
           std::function<void(ServerConfig&)> tune = {}) {
    ServerConfig config;
    config.data_dir = data;
    if (word) config.register_word = Secret(*word);
    config.request_time = request_time;
    if (tune) tune(config);
    auto s = start(std::move(config));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server.emplace(std::move(*s));
    port = server->port();
  }
  void TearDown() override {
    if (server) server->stop();
    std::filesystem::remove_all(data);
  }

  // Registers and enrols `name`; its token. The account's key goes to `key` when asked.
  std::string account(const std::string& name, const std::string& password = "password1", std::string* key = nullptr) {
    auto reg = request(port, "POST", "/store/register", kJson,
                       R"({"username":")" + name + R"(","password":")" + password + R"(","secret":"W"})");
    EXPECT_EQ(reg.status, 200) << reg.body;
    const std::string secret(json::parse(reg.body).value().as_object().at("key").as_string());
    if (key) *key = secret;
    auto in = request(port, "POST", "/store/login", kJson, login_body(name, password, now_code(secret)));
    EXPECT_EQ(in.status, 200) << in.body;
    return std::string(json::parse(in.body).value().as_object().at("token").as_string());
  }
};

TEST_F(SyncServer, JsonBodiesPassTheGateOrGetTheirExactRefusal) {
  run();
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string valid = R"({"username":"x","password":"y"})";
  std::string big(2 * 1024 * 1024, ' ');
  big.replace(0, 14, R"({"username":1})");
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string text;  // the whole body, or its start when it ends in ": "
    bool chunked = false;
  };
  const std::vector<Case> cases{
      {"plain text", {"Content-Type: text/plain"}, valid, 415, "Expected request with `Content-Type: application/json`"},
      {"no type", {}, valid, 415, "Expected request with `Content-Type: application/json`"},
      {"json with a parameter, missing key", {"Content-Type: application/json; charset=utf-8"}, R"({"username":"x"})", 422,
       shape + "missing field `password`"},
      {"+json suffix, key of wrong type", {"Content-Type: application/vnd.q+json"}, R"({"username":1,"password":"y"})", 422, shape},
      {"null code", kJson, R"({"username":"x","password":"y","code":null})", 422, shape},
      {"key twice", kJson, R"({"username":"x","password":"y","password":"z"})", 422, shape + "duplicate field `password`"},
      {"cut off", kJson, R"({"username":"x","pass)", 400, parse},
      {"trailing text", kJson, valid + " x", 400, parse},
      {"2 MiB read whole", kJson, big, 422, shape},
      {"one byte over", kJson, big + " ", 413, "Failed to buffer the request body: length limit exceeded"},
      {"chunked, one byte over", kJson, big + " ", 413, "Failed to buffer the request body: length limit exceeded", true},
  };
  for (const auto& c : cases) {
    auto r = request(port, "POST", "/store/login", c.headers, c.body, c.chunked);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.text.ends_with(": ") || c.text.ends_with("`password`")) {
      EXPECT_TRUE(r.body.starts_with(c.text)) << c.what << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, c.text) << c.what;
    }
  }
}

TEST_F(SyncServer, RegistrationIsClosedWithoutAWord) {
  run(std::nullopt);
  auto hello = request(port, "GET", "/store/hello", {});
  EXPECT_EQ(hello.body, R"({"server":"orvanel","version":"1.2.10","canRegister":false})");
  auto r = request(port, "POST", "/store/register", kJson, R"({"username":"a","password":"password1","secret":""})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Регистрация закрыта");
}

TEST_F(SyncServer, RegistrationChecksTheWordTheNameAndThePassword) {
  run("Слово");
  EXPECT_EQ(request(port, "GET", "/store/hello", {}).body, R"({"server":"orvanel","version":"1.2.10","canRegister":true})");
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {R"({"username":"a","password":"password1","secret":"Слов0"})", 401, "Неверное слово"},
      {R"({"username":"a","password":"password1","secret":"Словоо"})", 401, "Неверное слово"},
      {R"({"username":"  ","password":"password1","secret":"Слово"})", 400, "Пустое имя"},
      {R"({"username":"a","password":"пароль7","secret":"Слово"})", 400, "Пароль короче 8 знаков"},
  };
  for (const auto& c : cases) {
    auto r = request(port, "POST", "/store/register", kJson, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  auto ok = request(port, "POST", "/store/register", kJson,
                    R"({"username":" anna ","password":"парольпп","secret":"Слово \n"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto setup = json::parse(ok.body).value().as_object();
  EXPECT_TRUE(std::string(setup.at("otpauth").as_string()).starts_with("otpauth://totp/Orvanel%3Aanna?secret="));
  EXPECT_EQ(setup.at("key").as_string().size(), 32u);
  auto again = request(port, "POST", "/store/register", kJson, R"({"username":"anna","password":"password1","secret":"Слово"})");
  EXPECT_EQ(again.status, 409);
}

TEST_F(SyncServer, TheSecondFactorIsEnrolledByTheFirstGoodCode) {
  run();
  auto reg = request(port, "POST", "/store/register", kJson, R"({"username":"anna","password":"password1","secret":"W"})");
  ASSERT_EQ(reg.status, 200);
  const std::string key(json::parse(reg.body).value().as_object().at("key").as_string());

  // Until a good code comes, the right password alone gets the same key again.
  auto no_code = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", "  "));
  ASSERT_EQ(no_code.status, 200);
  EXPECT_EQ(no_code.body, reg.body);

  const auto good = now_code(key);
  const std::string wrong = good == "000000" ? "111111" : "000000";
  auto bad = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", wrong));
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(bad.body, "Код не подходит");
  EXPECT_GE(bad.took, 400ms);

  auto in = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", good));
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(json::parse(in.body).value().as_object().at("token").as_string().size(), 64u);

  auto needs = request(port, "POST", "/store/login", kJson, login_body("anna", "password1"));
  EXPECT_EQ(needs.status, 401);
  EXPECT_EQ(needs.body, "Нужен код из приложения");
  // A name with blanks around it is not the stored name.
  auto padded = request(port, "POST", "/store/login", kJson, login_body(" anna", "password1", now_code(key)));
  EXPECT_EQ(padded.body, "Имя или пароль не те");
}

// Sign-ins racing with one code, over the account route and over /rpc at once: exactly one
// gets in, the others are told the code does not fit.
TEST_F(SyncServer, OfSignInsRacingWithOneCodeExactlyOneGetsIn) {
  run();
  std::string key;
  account("anna", "password1", &key);
  // A later step than the one that enrolled; five attempts may run at once for one name.
  const std::string code = now_code(key, 1);
  constexpr int kRacers = 5;
  std::vector<std::string> replies(kRacers);
  std::atomic<int> ready{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] {
      test::WsClient rpc;
      const bool over_rpc = i % 2 == 1;
      if (over_rpc && rpc.open(port, "/rpc").status != 101) {
        replies[i] = "(no /rpc)";
        return;
      }
      ++ready;
      while (ready.load() < kRacers) std::this_thread::yield();
      if (over_rpc) {
        rpc.send_text(R"({"id":1,"method":"auth.login","params":)" + login_body("anna", "password1", code) + "}");
        replies[i] = rpc.read_for(30s).value_or("(no reply)");
      } else {
        auto r = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", code));
        replies[i] = std::to_string(r.status) + " " + r.body;
      }
    });
  }
  for (auto& t : racers) t.join();
  int in = 0;
  for (const auto& reply : replies) {
    if (reply.starts_with("200 ") || reply.find(R"("ok":true)") != std::string::npos) {
      ++in;
    } else {
      EXPECT_NE(reply.find("Код не подходит"), std::string::npos) << reply;
    }
  }
  EXPECT_EQ(in, 1);
}

TEST_F(SyncServer, FiveMissesLockTheNameWhateverItsSpelling) {
  run();
  account("anna");
  auto quickest_miss = std::chrono::milliseconds::max();
  for (const char* name : {"anna", "  ANNA ", "Anna", "anna", "aNNa"}) {
    auto r = request(port, "POST", "/store/login", kJson, login_body(name, "wrong-password"));
    EXPECT_EQ(r.status, 401) << name;
    EXPECT_EQ(r.body, "Имя или пароль не те");
    EXPECT_GE(r.took, 400ms);
    quickest_miss = std::min(quickest_miss, r.took);
  }
  auto locked = request(port, "POST", "/store/login", kJson, login_body("anna", "password1"));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Слишком много попыток, ещё 30 с");
  // A locked name is refused without the miss's delay (and without checking the password):
  // compared with the misses rather than with a fixed time, which a loaded machine can pass.
  EXPECT_LT(locked.took, quickest_miss);
}

// A store that cannot look the name up is the server's failure, not a guess: each sign-in
// gets a server error at once, and however many there were, the name is not locked.
TEST_F(SyncServer, AStoreFailureIsNoMissAndLocksNoName) {
  run();
  std::string key;
  account("anna", "password1", &key);
  const auto rename = [&](const std::string& from, const std::string& to) {
    auto db = store::sql::Db::open(data / "quorl.db");
    ASSERT_TRUE(db) << db.error().text();
    auto renamed = (*db)->exec("ALTER TABLE " + from + " RENAME TO " + to);
    ASSERT_TRUE(renamed) << renamed.error().text();
  };
  rename("users", "users_away");
  for (int i = 0; i < 6; ++i) {
    auto r = request(port, "POST", "/store/login", kJson, login_body("anna", "wrong-password"));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.body, "Не выдать вход");
  }
  rename("users_away", "users");
  auto in = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", now_code(key, 1)));
  EXPECT_EQ(in.status, 200) << in.body;
}

TEST_F(SyncServer, TheVaultKeepsBytesAndRefusesWhatItCannotKeep) {
  run();
  const auto token = account("anna");
  const std::string auth = "Authorization: Bearer " + token;
  EXPECT_EQ(request(port, "GET", "/store/vault", {auth}).status, 404);

  std::string bytes;
  for (int i = 0; i < 256 * 3; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(request(port, "PUT", "/store/vault", {auth}, bytes).status, 204);
  auto back = request(port, "GET", "/store/vault", {auth});
  EXPECT_EQ(back.status, 200);
  EXPECT_NE(back.head.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_EQ(back.body, bytes);

  std::string full(4 * 1024 * 1024, 'v');
  EXPECT_EQ(request(port, "PUT", "/store/vault", {auth}, full).status, 204);
  EXPECT_EQ(request(port, "PUT", "/store/vault", {auth}, full + "!").status, 413);
  EXPECT_EQ(request(port, "PUT", "/store/vault", {auth}, full + "!", /*chunked=*/true).status, 413);
  EXPECT_EQ(request(port, "GET", "/store/vault", {auth}).body, full);

  EXPECT_EQ(request(port, "PUT", "/store/vault", {auth}, "").status, 204);
  auto empty = request(port, "GET", "/store/vault", {auth});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");

  struct Case {
    std::string header;
    int status;
  };
  const std::vector<Case> cases{
      {"Authorization: bearer " + token, 401},
      {"Authorization: Bearer" + token, 401},
      {"Authorization: Basic " + token, 401},
      {"Authorization: Bearer " + token + "x", 401},
      {"Authorization: Bearer " + token + "\xC3\xA9", 401},
      {"Authorization: Bearer " + token + "   ", 200},
      {"Authorization: Bearer \t" + token, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(request(port, "GET", "/store/vault", {c.header}).status, c.status) << c.header;
  EXPECT_EQ(request(port, "GET", "/store/vault", {}).status, 401);
  EXPECT_EQ(request(port, "DELETE", "/store/vault", {auth}).status, 405);
  EXPECT_EQ(request(port, "PUT", "/store/vault", {}, "x").status, 401);

  // A stored text that is not base64 is the server's fault, not the client's.
  {
    auto store = store::Store::open(data);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    auto user = (*store)->users().by_token(token);
    ASSERT_TRUE(user.has_value());
    ASSERT_TRUE((*store)->state().set(user->id, "vault", "not base64!").has_value());
  }
  auto corrupt = request(port, "GET", "/store/vault", {auth});
  EXPECT_EQ(corrupt.status, 500);
  EXPECT_EQ(corrupt.body, "");
}

// /health never waits for the password hashes: a flood of logins is sent first, each of
// which costs a hash on the server's two account threads before its answer, and several
// health checks in a row are answered while the last of those logins is still unanswered.
// The proof is the order of the answers, whatever the machine's speed: were /health queued
// behind the hashing, its first answer could only come once the flood's hashes were done.
TEST_F(SyncServer, HealthAnswersWhileALoginFloodIsInFlight) {
  run();
  // The right password without a code: a hash, then 401 at once. Four at a time per name,
  // as the guard lets at most five attempts of one name run together.
  constexpr int kNames = 6;
  constexpr int kLogins = 4 * kNames;  // twelve hashes in a row on each of the two threads
  constexpr int kProbes = 5;
  for (int n = 0; n < kNames; ++n) account("anna" + std::to_string(n));
  std::atomic<int> order{0};  // each answer takes the next number as it arrives
  std::vector<int> sockets;
  for (int i = 0; i < kLogins; ++i) {
    const std::string login = login_body("anna" + std::to_string(i % kNames), "password1");
    const std::string wire = "POST /store/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(login.size()) + "\r\n\r\n" + login;
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    sockets.push_back(fd);
  }
  // Every login is sent before the first health check; their answers are awaited beside it.
  std::vector<std::string> answers(kLogins);
  std::vector<int> answered_at(kLogins);
  std::vector<std::thread> waiting;
  for (int i = 0; i < kLogins; ++i) {
    waiting.emplace_back([&, i] {
      answers[i] = read_response(sockets[i]);
      answered_at[i] = ++order;
    });
  }
  int last_probe = 0;
  for (int p = 0; p < kProbes; ++p) {
    auto r = request(port, "GET", "/health", {});
    last_probe = ++order;
    EXPECT_EQ(r.body, "ok");
  }
  for (auto& t : waiting) t.join();
  for (int fd : sockets) ::close(fd);
  for (const auto& a : answers) {
    EXPECT_TRUE(a.starts_with("HTTP/1.1 401")) << a;
    EXPECT_TRUE(a.ends_with("Нужен код из приложения")) << a;
  }
  const int last_login = *std::max_element(answered_at.begin(), answered_at.end());
  EXPECT_LT(last_probe, last_login) << "the health checks waited for every login's hash";
}

TEST_F(SyncServer, SlowClientsAreDroppedAndLongHeadsServed) {
  run("W", 1000ms);
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string part = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  const auto start = Clock::now();
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without an answer
  EXPECT_LT(Clock::now() - start, 5s);
  ::close(fd);

  // A body that stops coming is dropped the same way.
  fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string stalled =
      "POST /store/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"username\":";
  ASSERT_EQ(::send(fd, stalled.data(), stalled.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stalled.size()));
  const auto body_start = Clock::now();
  char buf[256];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  EXPECT_LT(Clock::now() - body_start, 5s);
  ::close(fd);

  auto r = request(port, "GET", "/health", {"X-Pad: " + std::string(20 * 1024, 'p')});
  EXPECT_EQ(r.status, 200);
}

// A flood of sign-ins from one client finds the hashing queue bounded: past its share the
// client is answered at once with "busy" (503 and Retry-After), and another client's
// sign-in and a token route are served meanwhile. The bound is shown by the count of
// answers of each kind, not by a time.
TEST_F(SyncServer, ASignInFloodIsBoundedAndOthersAreServed) {
  constexpr std::size_t kShare = 2;  // hashing turns one address may hold
  constexpr int kOver = 4;           // sign-ins sent past it
  run("W", 15s, [](ServerConfig& c) {
    c.hashing_threads = 1;
    c.exempt_loopback = false;
    c.shares.hashing_per_address = kShare;
    c.shares.hashing = 8;
  });
  std::string key;
  const auto token = account("anna", "password1", &key);

  // Connected first and then written in one go, so every request is in before the first
  // hash (tens of milliseconds) is done.
  std::vector<int> flood;
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < kShare + kOver; ++i) bodies.push_back(login_body("nobody" + std::to_string(i), "password1"));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const int fd = connect_to(port, "127.0.0.1");
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string wire = "POST /store/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i];
    ASSERT_EQ(::send(flood[i], wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
  }
  // Another client meanwhile: its token route and its sign-in, with a code good when sent.
  auto vault = request(port, "GET", "/store/vault", {"Authorization: Bearer " + token}, {}, false, "127.0.0.2");
  auto in = request(port, "POST", "/store/login", kJson, login_body("anna", "password1", now_code(key, 1)), false,
                    "127.0.0.2");
  int busy = 0, refused = 0;
  for (int fd : flood) {
    const auto answer = read_response(fd);
    ::close(fd);
    if (answer.starts_with("HTTP/1.1 503")) {
      ++busy;
      EXPECT_NE(answer.find("Retry-After: 1"), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with(kHashingBusyText)) << answer;
    } else {
      ++refused;
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    }
  }
  EXPECT_EQ(busy, kOver);
  EXPECT_EQ(refused, static_cast<int>(kShare));
  EXPECT_EQ(vault.status, 404);  // no vault yet: the token was looked up and accepted
  EXPECT_EQ(in.status, 200) << in.body;
}

// One address holding its share of connections that have not signed in cannot push
// another address out; its own next connection is answered "busy" at once, and a place is
// given back when one of its connections ends.
TEST_F(SyncServer, OneAddressCannotTakeEveryConnection) {
  constexpr std::size_t kShare = 3;
  run("W", 15s, [](ServerConfig& c) {
    c.exempt_loopback = false;
    c.shares.unsigned_per_address = kShare;
  });
  std::vector<int> held;
  for (std::size_t i = 0; i < kShare; ++i) {
    held.push_back(connect_to(port, "127.0.0.1"));
    ASSERT_GE(held.back(), 0);
  }
  auto over = request(port, "GET", "/health", {}, {}, false, "127.0.0.1");
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, kBusyText);
  auto other = request(port, "GET", "/health", {}, {}, false, "127.0.0.2");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "ok");

  ::close(held.back());
  held.pop_back();
  const auto until = Clock::now() + 10s;
  int status = 0;
  while ((status = request(port, "GET", "/health", {}, {}, false, "127.0.0.1").status) != 200 && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
  for (int fd : held) ::close(fd);
}

// Complete answers read from `fds` as they come (`done[i]` for `fds[i]`, empty until its
// answer is whole), until `enough` says so or 30 s pass.
struct Answers {
  std::vector<std::string> got, done;
};
void read_until(const std::vector<int>& fds, Answers& a, std::function<bool(const std::vector<std::string>&)> enough) {
  a.got.resize(fds.size());
  a.done.resize(fds.size());
  const auto complete = [](const std::string& in) {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto at = in.find("Content-Length: ");
    return at != std::string::npos && at < end && in.size() >= end + 4 + std::stoul(in.substr(at + 16));
  };
  const auto until = Clock::now() + 30s;
  while (!enough(a.done) && Clock::now() < until) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    ::poll(polls.data(), polls.size(), 50);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(polls[i].revents & POLLIN) || !a.done[i].empty()) continue;
      char buf[4096];
      const auto n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) a.got[i].append(buf, static_cast<std::size_t>(n));
      if (complete(a.got[i])) a.done[i] = a.got[i];
    }
  }
}

std::size_t starting(const std::vector<std::string>& answers, std::string_view head) {
  return static_cast<std::size_t>(std::count_if(answers.begin(), answers.end(), [&](const std::string& a) {
    return a.starts_with(head);
  }));
}

// A connection held open after one GET /health sent through the proxy for `client`; its
// answer's status.
std::pair<int, int> held_health(std::uint16_t port, const std::string& client) {
  const int fd = connect_to(port);
  const std::string wire = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + client + "\r\n\r\n";
  ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
  const auto answer = read_response(fd);
  return {fd, answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0};
}

// What one client behind the proxy (all callers come from 127.0.0.1, told apart by
// X-Forwarded-For) gets while it floods the sign-in and holds connections, and what
// another client gets meanwhile.
struct Flooded {
  std::size_t flood_busy = 0;      // sign-ins answered "busy" at once
  std::size_t flood_checked = 0;   // sign-ins whose password was checked
  int other_sign_in = 0;           // the other client's correct sign-in
  int flood_connection = 0;        // the flooder's connection past its share
  int other_connection = 0;        // the other client's connection then
};

struct BehindAProxy : SyncServer {
  static constexpr std::size_t kFlood = 12;
  static constexpr std::size_t kTurns = 8;        // hashing turns in all
  static constexpr std::size_t kTurnsEach = 2;    // of those, one client's
  static constexpr std::size_t kConnections = 14; // one client's connections not signed in

  Flooded flood(bool trusted) {
    run("W", 15s, [&](ServerConfig& c) {
      c.hashing_threads = 1;
      c.shares.hashing = kTurns;
      c.shares.hashing_per_address = kTurnsEach;
      c.shares.unsigned_per_address = kConnections;
      if (trusted) c.trusted_proxies = {"127.0.0.1"};
    });
    std::string key;
    account("anna", "password1", &key);
    Flooded out;
    std::vector<int> fds;
    for (std::size_t i = 0; i < kFlood; ++i) fds.push_back(connect_to(port));
    for (std::size_t i = 0; i < kFlood; ++i) {
      const auto body = login_body("nobody" + std::to_string(i), "password1");
      const std::string wire = "POST /store/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.66\r\n"
                               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body;
      ::send(fds[i], wire.data(), wire.size(), MSG_NOSIGNAL);
    }
    // Every sign-in that finds no turn is answered at once; the others hold theirs.
    const std::size_t busy_expected = trusted ? kFlood - kTurnsEach : kFlood - kTurns;
    Answers answers;
    read_until(fds, answers, [&](const auto& a) { return starting(a, "HTTP/1.1 503") >= busy_expected; });
    out.flood_busy = starting(answers.done, "HTTP/1.1 503");
    // Now the other client signs in, while the flooder's checks still run.
    out.other_sign_in = request(port, "POST", "/store/login", {"Content-Type: application/json",
                                "X-Forwarded-For: 198.51.100.7"}, login_body("anna", "password1", now_code(key, 1))).status;
    read_until(fds, answers, [&](const auto& a) { return starting(a, "HTTP/1.1 ") == kFlood; });
    out.flood_checked = starting(answers.done, "HTTP/1.1 401");
    // The flooder's connections stay open; it opens more up to its share, and one past it.
    for (std::size_t i = kFlood; i < kConnections; ++i) {
      auto [fd, status] = held_health(port, "203.0.113.66");
      EXPECT_EQ(status, 200);
      fds.push_back(fd);
    }
    auto [past, past_status] = held_health(port, "203.0.113.66");
    out.flood_connection = past_status;
    auto [other, other_status] = held_health(port, "198.51.100.7");
    out.other_connection = other_status;
    ::close(past);
    ::close(other);
    for (int fd : fds) ::close(fd);
    return out;
  }
};

// Behind a trusted proxy each forwarded client has its own share of the hashing turns and
// of the connections: a flooding client is answered "busy" past its share, and another
// client's correct sign-in and connection are served meanwhile. Counted by answers.
TEST_F(BehindAProxy, OneClientCannotKeepAnothersSignInOut) {
  const auto got = flood(/*trusted=*/true);
  EXPECT_EQ(got.flood_busy, kFlood - kTurnsEach);
  EXPECT_EQ(got.flood_checked, kTurnsEach);
  EXPECT_EQ(got.other_sign_in, 200);
  EXPECT_EQ(got.flood_connection, 503);
  EXPECT_EQ(got.other_connection, 200);
}

// Without --trusted-proxy every caller from loopback is exempt from the per-address
// shares, as before: the flood takes every turn of the server, not two, and any number of
// connections. (Whether the other client's sign-in then finds a turn depends on how soon
// the first hash ends, so it is not judged here.)
TEST_F(BehindAProxy, WithoutTheOptionLoopbackIsCountedOnlyInAll) {
  const auto got = flood(/*trusted=*/false);
  EXPECT_EQ(got.flood_busy, kFlood - kTurns);
  EXPECT_EQ(got.flood_checked, kTurns);
  EXPECT_EQ(got.flood_connection, 200);
  EXPECT_EQ(got.other_connection, 200);
}

// Wrong registration words from many clients lock each of them, never the right word from
// a client that is not itself locked.
TEST_F(SyncServer, WrongWordsFromManyClientsLeaveTheRightWordFromAFreshOneIn) {
  run("W", 15s, [](ServerConfig& c) { c.trusted_proxies = {"127.0.0.1"}; });
  const auto reg = [&](const std::string& client, const std::string& name, const std::string& word) {
    return request(port, "POST", "/store/register", {"Content-Type: application/json", "X-Forwarded-For: " + client},
                   R"({"username":")" + name + R"(","password":"password1","secret":")" + word + R"("})");
  };
  std::vector<std::thread> guessers;
  std::atomic<int> wrong{0};
  for (int a = 0; a < 6; ++a) {
    guessers.emplace_back([&, a] {
      for (int i = 0; i < 5; ++i) wrong += reg("203.0.113." + std::to_string(a), "x", "guess").status == 401;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_EQ(wrong.load(), 30);
  auto locked = reg("203.0.113.0", "anna", "W");
  EXPECT_EQ(locked.status, 429) << locked.body;
  auto fresh = reg("198.51.100.7", "anna", "W");
  EXPECT_EQ(fresh.status, 200) << fresh.body;
}

// A restore that brought the database back without master.key: the server does not start
// (a new key would leave every sealed secret unreadable), and says which file is missing
// and where it goes.
TEST_F(SyncServer, ADataFolderWithAccountsAndNoMasterKeyIsRefused) {
  run();
  account("anna");
  server->stop();
  server.reset();
  std::filesystem::remove(data / "master.key");
  ServerConfig config;
  config.data_dir = data;
  config.register_word = Secret(std::string("W"));
  auto again = start(std::move(config));
  ASSERT_FALSE(again.has_value());
  const auto text = again.error().text();
  EXPECT_NE(text.find("нет файла " + (data / "master.key").string()), std::string::npos) << text;
  EXPECT_NE(text.find("Положите копию master.key из резервной копии в " + data.string()), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(data / "master.key"));
}

// The quorl-server program, started as someone running their own sync server starts it.
struct Program {
  std::filesystem::path data;
  pid_t pid = 0;
  std::uint16_t port = 0;

  Program(const std::string& name, std::vector<std::string> extra) {
    const char* bin = std::getenv("QUORL_BINARY_DIR");
    if (bin == nullptr) throw std::runtime_error("QUORL_BINARY_DIR is not set");
    const auto program = std::filesystem::path(bin) / "bin" / "quorl-server";
    data = std::filesystem::temp_directory_path() / ("quorl-sync-" + name + "-" + std::to_string(::getpid()));
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{program.string(), "--data", data.string(), "--addr", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"QUORL_LOG=trace", "NO_COLOR=1"};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("QUORL_LOG=")) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("spawn");
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("listening on 127.0.0.1:")) throw std::runtime_error("no address: " + line);
    port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  // Ends the program and waits for it.
  void stop() {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
  }
  ~Program() {
    stop();
    std::filesystem::remove_all(data);
  }
};

// One request on /rpc; the reply's text.
std::string rpc_call(test::WsClient& ws, const std::string& method, const std::string& params) {
  static std::atomic<int> id{0};
  ws.send_text(R"({"id":)" + std::to_string(++id) + R"(,"method":")" + method + R"(","params":)" + params + "}");
  return ws.read_for(30s).value_or("(no reply)");
}

// A server anyone can reach (--no-token) is opened neither by a password alone nor by the
// first caller: every way of signing in asks for the code once the account has confirmed
// it, each code is good once, and the first account needs the registration word.
TEST(SyncServerProgram, NoPathSkipsTheCodeOrTheWord) {
  Program server("paths", {"--no-token", "--register-word", "W"});
  test::WsClient rpc;
  ASSERT_EQ(rpc.open(server.port, "/rpc").status, 101);
  const auto creds = [](const std::string& name, const std::string& password, const std::string& extra = {}) {
    return R"({"username":")" + name + R"(","password":")" + password + "\"" + extra + "}";
  };
  const std::string ok = R"("ok":true)";

  struct Step {
    const char* what;
    std::string method;  // an /rpc method, or "POST /store/login"
    std::string params;
    std::string answer;  // a part of the reply
  };
  const std::vector<Step> first{
      {"the first account without the word", "auth.bootstrap", creds("root", "password0"), "Неверное слово"},
      {"the first account with a wrong word", "auth.bootstrap", creds("root", "password0", R"(,"word":"V")"),
       "Неверное слово"},
      {"the first account with the word", "auth.bootstrap", creds("root", "password0", R"(,"word":" W ")"), ok},
  };
  for (const auto& s : first) EXPECT_NE(rpc_call(rpc, s.method, s.params).find(s.answer), std::string::npos) << s.what;

  auto reg = request(server.port, "POST", "/store/register", kJson,
                     R"({"username":"anna","password":"password1","secret":"W"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string key(json::parse(reg.body).value().as_object().at("key").as_string());
  const std::string enrolled = now_code(key);
  auto in = request(server.port, "POST", "/store/login", kJson, login_body("anna", "password1", enrolled));
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string token(json::parse(in.body).value().as_object().at("token").as_string());
  const std::string next = now_code(key, 1);

  const std::vector<Step> steps{
      {"/rpc, the password alone", "auth.login", creds("anna", "password1"), "Нужен код из приложения"},
      {"/rpc, the code that enrolled", "auth.login", creds("anna", "password1", R"(,"code":")" + enrolled + "\""),
       "Код не подходит"},
      {"/rpc, a good code", "auth.login", creds("anna", "password1", R"(,"code":")" + next + "\""), ok},
      {"the account route, the password alone", "POST /store/login", login_body("anna", "password1"),
       "Нужен код из приложения"},
      {"the account route, the code /rpc took", "POST /store/login", login_body("anna", "password1", next),
       "Код не подходит"},
  };
  for (const auto& s : steps) {
    std::string reply;
    if (s.method.starts_with("POST ")) {
      auto r = request(server.port, "POST", s.method.substr(5), kJson, s.params);
      reply = std::to_string(r.status) + " " + r.body;
      EXPECT_TRUE(reply.starts_with("401 ")) << s.what << ": " << reply;
    } else {
      reply = rpc_call(rpc, s.method, s.params);
    }
    EXPECT_NE(reply.find(s.answer), std::string::npos) << s.what << ": " << reply;
  }
  // Tokens issued before keep working.
  EXPECT_EQ(request(server.port, "GET", "/store/vault", {"Authorization: Bearer " + token}).status, 404);
}

// A code seen while it is still good does not get in once more after the server restarts:
// the spent step is kept with the accounts, not only in the old process's memory.
TEST(SyncServerProgram, ACodeStaysSpentAcrossARestart) {
  const std::vector<std::string> args{"--no-token", "--register-word", "W"};
  std::optional<Program> before(std::in_place, "restart", args);
  auto reg = request(before->port, "POST", "/store/register", kJson,
                     R"({"username":"anna","password":"password1","secret":"W"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string key(json::parse(reg.body).value().as_object().at("key").as_string());
  const std::string enrolled = now_code(key);
  auto in = request(before->port, "POST", "/store/login", kJson, login_body("anna", "password1", enrolled));
  ASSERT_EQ(in.status, 200) << in.body;
  before->stop();

  Program after("restart", args);
  // The code is still within its time: only the kept step can refuse it.
  ASSERT_TRUE(crypto::totp::check(key, enrolled));
  auto replay = request(after.port, "POST", "/store/login", kJson, login_body("anna", "password1", enrolled));
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body, "Код не подходит");
  test::WsClient rpc;
  ASSERT_EQ(rpc.open(after.port, "/rpc").status, 101);
  EXPECT_NE(rpc_call(rpc, "auth.login", login_body("anna", "password1", enrolled)).find("Код не подходит"),
            std::string::npos);

  auto next = request(after.port, "POST", "/store/login", kJson, login_body("anna", "password1", now_code(key, 1)));
  EXPECT_EQ(next.status, 200) << next.body;
}

TEST(SyncServerProgram, WithoutAWordNoFirstAccountIsMadeOverTheNetwork) {
  Program server("closed", {"--no-token"});
  test::WsClient rpc;
  ASSERT_EQ(rpc.open(server.port, "/rpc").status, 101);
  const auto reply = rpc_call(rpc, "auth.bootstrap", R"({"username":"root","password":"password0","word":"W"})");
  EXPECT_NE(reply.find("Регистрация закрыта"), std::string::npos) << reply;
  EXPECT_NE(rpc_call(rpc, "auth.status", "null").find(R"("initialized":false)"), std::string::npos);
}

// The program as someone running their own sync server starts it: a padded word still
// lets people register, and the queries that carry tokens never reach the log.
TEST(SyncServerProgram, TrimsThePaddedWordAndNeverLogsQueries) {
  Program server("prog", {"--no-token", "--register-word", "  W\t"});
  const auto port = server.port;
  auto reg = request(port, "POST", "/store/register?token=QUERY-SECRET-1", kJson,
                     R"({"username":"anna","password":"password1","secret":"W"})");
  EXPECT_EQ(reg.status, 200) << reg.body;
  for (const char* target : {"/store/vault?token=QUERY-SECRET-2", "/nowhere?token=QUERY-SECRET-3",
                             "/rpc?token=QUERY-SECRET-4", "/health?token=QUERY-SECRET-5"}) {
    EXPECT_NE(request(port, "GET", target, {}).status, 0) << target;
  }
  server.stop();
  std::ifstream log(server.data / "orvanel.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("завёлся anna"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("QUERY-SECRET"), std::string::npos) << text.str();
}

// What the operator of a server behind a proxy finds in its log after a small flood of
// wrong sign-ins and words: each lock as it started, and the counts per client address.
TEST(SyncServerProgram, TheLogShowsLocksAndCountsWithTheClientsAddresses) {
  Program server("watch", {"--no-token", "--register-word", "W", "--trusted-proxy", "127.0.0.1"});
  const auto from = [](const std::string& client) {
    return std::vector<std::string>{"Content-Type: application/json", "X-Forwarded-For: 198.51.100.1, " + client};
  };
  ASSERT_EQ(request(server.port, "POST", "/store/register", from("198.51.100.20"),
                    R"({"username":"anna","password":"password1","secret":"W"})").status, 200);
  for (int i = 0; i < 6; ++i) request(server.port, "POST", "/store/login", from("203.0.113.5"), login_body("anna", "wrong-one"));
  for (int i = 0; i < 5; ++i) {
    request(server.port, "POST", "/store/register", from("203.0.113.6"),
            R"({"username":"x","password":"password1","secret":"guess"})");
  }
  server.stop();
  std::ifstream log(server.data / "orvanel.log");
  std::stringstream text;
  text << log.rdbuf();
  const auto all = text.str();
  for (const char* line : {"блокировка: имя «anna» на 30 с",
                           "блокировка: адрес 203.0.113.6 (слово регистрации) на 30 с",
                           "адрес 203.0.113.5 за минуту: неудачных входов 6, ответов «занят» 0",
                           "адрес 203.0.113.6 за минуту: неудачных входов 5, ответов «занят» 0"}) {
    EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  }
  // The address the client put in front of the proxy's own entry is nobody's.
  EXPECT_EQ(all.find("адрес 198.51.100.1 "), std::string::npos) << all;
}

TEST(SyncServerStart, APaddedWordIsRefused) {
  const auto data = std::filesystem::temp_directory_path() / ("quorl-sync-pad-" + std::to_string(::getpid()));
  ServerConfig config;
  config.data_dir = data;
  config.register_word = Secret(std::string(" W "));
  auto s = start(std::move(config));
  EXPECT_FALSE(s.has_value());
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace quorl::server
