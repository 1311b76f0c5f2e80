// The core server over real loopback sockets, with an engine of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server.hpp"
#include "support/rpc_client.hpp"

namespace quorl::server {
namespace {

using test::fetch;
using test::Headers;
using test::HttpReply;

// The statuses these tests expect.
namespace status {
constexpr int switching_protocols = 101;
constexpr int ok = 200;
constexpr int temporary_redirect = 307;
constexpr int bad_request = 400;
constexpr int unauthorized = 401;
constexpr int not_found = 404;
constexpr int method_not_allowed = 405;
constexpr int upgrade_required = 426;
}  // namespace status

// An engine whose methods exercise the session: answers at once, later, never, by
// throwing, with events, or with a failed SSH sign-in.
class FakeEngine : public engine::Engine {
 public:
  std::shared_ptr<engine::Channel> open_channel(engine::EventSink events) override {
    return std::make_shared<Chan>(this, std::move(events));
  }

  void release_all() {
    std::vector<engine::ReplyFn> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& h : held) h(json::Value("released"));
  }

 private:
  struct Chan : engine::Channel {
    Chan(FakeEngine* e, engine::EventSink s) : engine(e), events(std::move(s)) {}
    void dispatch(std::string method, json::Value params, engine::ReplyFn done) override {
      if (method == "echo") {
        done(std::move(params));
      } else if (method == "hold") {
        std::lock_guard lock(engine->mutex_);
        engine->held_.push_back(std::move(done));
      } else if (method == "release") {
        engine->release_all();
        done(nullptr);
      } else if (method == "emit") {
        events(*json::parse(R"({"event":"ssh.trace","zeta":1,"alpha":{"b":1,"a":2}})"));
        done(nullptr);
      } else if (method == "throw") {
        throw std::runtime_error("сломалось");
      } else if (method == "drop") {
        // The reply function goes without being called.
      } else if (method == "auth") {
        done(std::unexpected(Error::auth_failed("сервер не принял пароль").wrap("не войти на web")));
      } else {
        done(std::unexpected(Error("неизвестный метод " + method)));
      }
    }
    FakeEngine* engine;
    engine::EventSink events;
  };

  std::mutex mutex_;
  std::vector<engine::ReplyFn> held_;
};

Result<Server> serve_fake(ServerConfig config, std::shared_ptr<FakeEngine> engine) {
  config.threads = 3;
  return serve(std::move(config), [engine](boost::asio::io_context&, std::shared_ptr<Guard>) {
    return Result<std::shared_ptr<engine::Engine>>(engine);
  });
}

// A blocking client, one socket; a test fails rather than hangs when a reply stays out.
class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port) {}

  // The handshake's response: 101 when admitted.
  HttpReply open(const std::string& target) { return ws_.open(port_, target); }
  void send(const std::string& text) { ws_.send_text(text); }
  void send_binary(const std::string& bytes) { ws_.send_binary(bytes); }
  std::string read() {
    auto text = ws_.read_for(test::kPatience);
    if (!text) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    EXPECT_TRUE(ws_.got_text());
    return *text;
  }
  void close() { ws_.close(); }

 private:
  std::uint16_t port_;
  test::WsClient ws_;
};

struct Rpc : ::testing::Test {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::optional<Server> server;

  void start(std::optional<std::string> token) {
    ServerConfig config;
    if (token) config.token = Secret(*token);
    auto s = serve_fake(std::move(config), engine);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server.emplace(std::move(*s));
  }
  void TearDown() override {
    engine->release_all();
    if (server) server->stop();
  }
};

TEST_F(Rpc, TokenAdmission) {
  struct Case {
    std::optional<std::string> token;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"tok123", "/rpc?token=tok123", status::switching_protocols},
      {"tok123", "/rpc?x=1&token=tok123", status::switching_protocols},
      {"tok123", "/rpc", status::unauthorized},
      {"tok123", "/rpc?token=", status::unauthorized},
      {"tok123", "/rpc?token", status::unauthorized},
      {"tok123", "/rpc?token=TOK123", status::unauthorized},
      {"tok123", "/rpc?token=tok123%20", status::unauthorized},
      {"tok123", "/rpc?token=%20tok123", status::unauthorized},
      {"tok123", "/rpc?token=tok12", status::unauthorized},
      {"tok123", "/rpc?token=tok1234", status::unauthorized},
      {"tok123", "/rpc?other=tok123", status::unauthorized},
      {"tok123", "/rpc?token=%zz", status::bad_request},
      {std::nullopt, "/rpc", status::switching_protocols},
      {std::nullopt, "/rpc?token=whatever", status::switching_protocols},
  };
  for (const auto& c : cases) {
    auto engine = std::make_shared<FakeEngine>();
    ServerConfig config;
    if (c.token) config.token = Secret(*c.token);
    auto s = serve_fake(std::move(config), engine);
    ASSERT_TRUE(s.has_value());
    Client client(s->port());
    auto res = client.open(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.status == status::unauthorized) {
      EXPECT_EQ(res.body, "неверный токен ядра") << c.target;
      EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == status::switching_protocols) {
      client.send(R"({"id":1,"method":"echo","params":"hi"})");
      EXPECT_EQ(client.read(), R"({"id":1,"ok":true,"result":"hi"})") << c.target;
    }
  }
}

TEST_F(Rpc, AHandshakeTheSocketLayerWouldRefuseIsRefusedBeforeTheToken) {
  start("t");
  using H = Headers;
  const H upgrade{{"Connection", "Upgrade"}, {"Upgrade", "websocket"}};
  const auto with = [&](H extra) {
    H all = upgrade;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  struct Case {
    H headers;
    int status;
  };
  const Case cases[] = {
      {{}, status::bad_request},
      {with({{"Sec-WebSocket-Version", "13"}}), status::bad_request},
      {with({{"Sec-WebSocket-Key", key + key}, {"Sec-WebSocket-Version", "13"}}),
       status::bad_request},
      {with({{"Sec-WebSocket-Key", key}}), status::upgrade_required},
      {with({{"Sec-WebSocket-Key", key}, {"Sec-WebSocket-Version", "8"}}),
       status::upgrade_required},
      {with({{"Sec-WebSocket-Key", key}, {"Sec-WebSocket-Version", "13"}}),
       status::unauthorized},
  };
  for (const auto& c : cases) {
    auto res = fetch(server->port(), "GET", "/rpc?token=wrong", c.headers);
    EXPECT_EQ(res.status, c.status) << c.headers.size();
  }
}

TEST_F(Rpc, UnreadableAndBinaryFramesGetNoReplyAndTheSocketStaysOpen) {
  start("t");
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc?token=t").status, status::switching_protocols);
  const std::string unreadable[] = {
      "nonsense",
      R"({"id":-1,"method":"echo"})",
      R"({"id":1.5,"method":"echo"})",
      R"({"id":"1","method":"echo"})",
      R"({"method":"echo"})",
      R"({"id":1,"method":"echo"} trailing)",
      R"({"id":1,"id":1,"method":"echo"})",
      R"([1])",
  };
  for (const auto& frame : unreadable) client.send(frame);
  client.send_binary(R"({"id":2,"method":"echo"})");
  client.send(R"({"id":3,"method":"echo"})");
  EXPECT_EQ(client.read(), R"({"id":3,"ok":true,"result":null})");
}

TEST_F(Rpc, RequestShapesAndErrorCodes) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"id":1,"method":"echo","params":null})", R"({"id":1,"ok":true,"result":null})"},
      {R"([5,"echo"])", R"({"id":5,"ok":true,"result":null})"},
      {R"([6,"echo",{"b":1,"a":[{"d":1,"c":2}]}])", R"({"id":6,"ok":true,"result":{"a":[{"c":2,"d":1}],"b":1}})"},
      {R"({"id":18446744073709551615,"method":"echo","params":1})", R"({"id":18446744073709551615,"ok":true,"result":1})"},
      {R"({"id":7,"method":"hosts.List"})",
       R"({"error":{"code":"error","message":"неизвестный метод hosts.List"},"id":7,"ok":false})"},
      {R"({"id":8,"method":"auth"})",
       R"({"error":{"code":"auth_failed","message":"не войти на web: сервер не принял пароль"},"id":8,"ok":false})"},
      {R"({"id":9,"method":"throw"})",
       R"({"error":{"code":"error","message":"внутренняя ошибка: сломалось"},"id":9,"ok":false})"},
      {R"({"id":10,"method":"drop"})",
       R"({"error":{"code":"error","message":"внутренняя ошибка: запрос завершился без ответа"},"id":10,"ok":false})"},
  };
  for (const auto& c : cases) {
    client.send(c.request);
    EXPECT_EQ(client.read(), c.reply) << c.request;
  }
}

TEST_F(Rpc, RepliesLeaveInTheOrderRequestsFinish) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  client.send(R"({"id":1,"method":"hold"})");
  client.send(R"({"id":2,"method":"echo","params":"quick"})");
  EXPECT_EQ(client.read(), R"({"id":2,"ok":true,"result":"quick"})");
  // The same id twice: both are handled and both answered.
  client.send(R"({"id":2,"method":"echo","params":"again"})");
  EXPECT_EQ(client.read(), R"({"id":2,"ok":true,"result":"again"})");
  client.send(R"({"id":3,"method":"release"})");
  std::set<std::string> rest{client.read(), client.read()};
  EXPECT_EQ(rest, (std::set<std::string>{R"({"id":1,"ok":true,"result":"released"})",
                                         R"({"id":3,"ok":true,"result":null})"}));
}

TEST_F(Rpc, EventsKeepTheirDeclaredKeyOrder) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  client.send(R"({"id":4,"method":"emit"})");
  std::set<std::string> frames{client.read(), client.read()};
  EXPECT_EQ(frames, (std::set<std::string>{R"({"event":"ssh.trace","zeta":1,"alpha":{"b":1,"a":2}})",
                                           R"({"id":4,"ok":true,"result":null})"}));
}

TEST_F(Rpc, AReplyFinishedAfterTheSocketClosedIsDroppedAndTheServerGoesOn) {
  start(std::nullopt);
  {
    Client client(server->port());
    ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
    client.send(R"({"id":1,"method":"hold"})");
    client.send(R"({"id":2,"method":"echo"})");
    EXPECT_EQ(client.read(), R"({"id":2,"ok":true,"result":null})");
    client.close();
  }
  Client other(server->port());
  ASSERT_EQ(other.open("/rpc").status, status::switching_protocols);
  other.send(R"({"id":9,"method":"release"})");
  EXPECT_EQ(other.read(), R"({"id":9,"ok":true,"result":null})");
}

TEST_F(Rpc, ABigMessageIsCarriedWhole) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  // Above the WebSocket layer's usual 16 MiB.
  const std::string payload(20u << 20, 'x');
  client.send(R"({"id":1,"method":"echo","params":")" + payload + "\"}");
  EXPECT_EQ(client.read(), R"({"id":1,"ok":true,"result":")" + payload + "\"}");
}

struct Http : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quorl-http-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path root = dir / "site";

  void SetUp() override {
    std::filesystem::create_directories(root / "sub");
    write(root / "index.html", "<p>app</p>");
    write(root / "sub" / "index.html", "<p>sub</p>");
    write(root / "rpc", "not the socket");
    write(dir / "secret.txt", "secret");
    for (auto name : {"app.js", "style.css", "icon.svg", "font.woff2", "mod.wasm", "data.json", "img.png",
                      "favicon.ico", "blob.bin", "Upper.JS"}) {
      write(root / name, name);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  Server start(bool with_static) {
    ServerConfig config;
    config.token = Secret(std::string("t"));
    if (with_static) config.static_dir = root;
    auto s = serve_fake(std::move(config), std::make_shared<FakeEngine>());
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
};

TEST_F(Http, RoutesWithoutStaticFiles) {
  auto server = start(false);
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/health", status::ok, "ok"},
      {"HEAD", "/health", status::ok, ""},
      {"POST", "/health", status::method_not_allowed, ""},
      {"DELETE", "/health", status::method_not_allowed, ""},
      {"GET", "/", status::not_found, ""},
      {"GET", "/index.html", status::not_found, ""},
      {"POST", "/anything", status::not_found, ""},
      {"HEAD", "/rpc", status::method_not_allowed, ""},
      {"POST", "/rpc", status::method_not_allowed, ""},
      {"GET", "/rpc?token=t", status::bad_request, "Expected a WebSocket upgrade request"},
  };
  for (const auto& c : cases) {
    auto res = fetch(server.port(), c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
  }
  auto head = fetch(server.port(), "HEAD", "/health");
  EXPECT_EQ(head.header("Content-Length"), "2");
  EXPECT_EQ(head.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(fetch(server.port(), "GET", "/health").header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Http, StaticFilesWithTheirTypesAndThePageForEverythingElse) {
  auto server = start(true);
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<p>app</p>"},
      {"/index.html", "text/html; charset=utf-8", "<p>app</p>"},
      {"/app.js", "text/javascript; charset=utf-8", "app.js"},
      {"/Upper.JS", "text/javascript; charset=utf-8", "Upper.JS"},
      {"/style.css", "text/css; charset=utf-8", "style.css"},
      {"/icon.svg", "image/svg+xml", "icon.svg"},
      {"/font.woff2", "font/woff2", "font.woff2"},
      {"/mod.wasm", "application/wasm", "mod.wasm"},
      {"/data.json", "application/json", "data.json"},
      {"/img.png", "image/png", "img.png"},
      {"/favicon.ico", "image/x-icon", "favicon.ico"},
      {"/blob.bin", "application/octet-stream", "blob.bin"},
      {"/app.js?v=3", "text/javascript; charset=utf-8", "app.js"},
      {"/%61pp.js", "text/javascript; charset=utf-8", "app.js"},
      {"/sub/", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/hosts/42/edit", "text/html; charset=utf-8", "<p>app</p>"},
      {"/missing.js", "text/html; charset=utf-8", "<p>app</p>"},
      // Nothing outside the folder is ever served.
      {"/../secret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/sub/../../secret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/%2e%2e/secret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/..%2fsecret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/sub%2f..%2f..%2fsecret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/..%5csecret.txt", "text/html; charset=utf-8", "<p>app</p>"},
      {"/%zz", "text/html; charset=utf-8", "<p>app</p>"},
  };
  for (const auto& c : cases) {
    auto res = fetch(server.port(), "GET", c.target);
    EXPECT_EQ(res.status, status::ok) << c.target;
    EXPECT_EQ(res.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
  }

  auto head = fetch(server.port(), "HEAD", "/app.js");
  EXPECT_EQ(head.status, status::ok);
  EXPECT_EQ(head.header("Content-Length"), "6");
  EXPECT_EQ(head.body, "");

  auto folder = fetch(server.port(), "GET", "/sub?x=1");
  EXPECT_EQ(folder.status, status::temporary_redirect);
  EXPECT_EQ(folder.header("Location"), "/sub/?x=1");

  EXPECT_EQ(fetch(server.port(), "POST", "/app.js").status, status::method_not_allowed);
  // /rpc stays the socket even with a file of that name in the folder.
  EXPECT_EQ(fetch(server.port(), "GET", "/rpc").status, status::bad_request);
  EXPECT_EQ(fetch(server.port(), "GET", "/health").body, "ok");
}

TEST_F(Http, WithoutAnIndexPageUnknownPathsAre404) {
  std::filesystem::remove(root / "index.html");
  auto server = start(true);
  EXPECT_EQ(fetch(server.port(), "GET", "/nothing").status, status::not_found);
  EXPECT_EQ(fetch(server.port(), "GET", "/app.js").body, "app.js");
}

TEST(Start, BindsAChosenPortAndRefusesATakenAddress) {
  auto first = serve_fake(ServerConfig{}, std::make_shared<FakeEngine>());
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->port(), 0);
  EXPECT_EQ(first->address(), "127.0.0.1:" + std::to_string(first->port()));

  ServerConfig taken;
  taken.addr = first->address();
  auto second = serve_fake(std::move(taken), std::make_shared<FakeEngine>());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "не занять адрес " + first->address());
  ASSERT_EQ(second.error().causes().size(), 1u);
  EXPECT_FALSE(second.error().causes()[0].empty());

  ServerConfig v6;
  v6.addr = "[::1]:0";
  auto third = serve_fake(std::move(v6), std::make_shared<FakeEngine>());
  if (third) {
    EXPECT_EQ(third->address(), "[::1]:" + std::to_string(third->port()));
  }

  ServerConfig bad;
  bad.addr = "nowhere";
  auto fourth = serve_fake(std::move(bad), std::make_shared<FakeEngine>());
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error().message(), "не занять адрес nowhere");
}

TEST(Start, AnEngineThatCannotOpenEndsTheStart) {
  auto s = serve(ServerConfig{}, [](boost::asio::io_context&, std::shared_ptr<Guard>) -> Result<std::shared_ptr<engine::Engine>> {
    return fail(Error("no such table").wrap("не открыть базу"));
  });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "не открыть базу: no such table");
}

}  // namespace
}  // namespace quorl::server
