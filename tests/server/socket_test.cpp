// The core server over real loopback sockets, with an engine of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/process.hpp"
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
constexpr int forbidden = 403;
constexpr int header_fields_too_large = 431;
constexpr int service_unavailable = 503;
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
  // Each socket gets its own Chan, which keeps a plain pointer back to this engine, so the engine
  // must outlive every channel it opened. The tests and the factory in serve_fake hold it by
  // shared pointer.
  std::shared_ptr<engine::Channel> open_channel(engine::EventSink events) override {
    return std::make_shared<Chan>(this, std::move(events));
  }

  // Channels open now: one per live /rpc socket.
  std::atomic<int> channels{0};

  // Swaps the waiting replies out under the lock and calls them after letting it go: the mutex is
  // not recursive, so a reply that led back into a "hold" would otherwise deadlock. The swap also
  // means each reply is called once, and a second call with nothing held does nothing, which lets
  // TearDown call it after a test has already released.
  void release_all() {
    std::vector<engine::ReplyFn> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& h : held) h(json::Value("released"));
  }

  // Events from `threads` threads at once, `count` each, numbered per thread; every
  // `large_every`th is larger than the socket's send buffer. The reply goes once all are
  // pushed.
  void burst(const engine::EventSink& events, const json::Value& params, engine::ReplyFn done) {
    // The parameters are read here, before any thread starts, and the lambda copies plain values
    // and the sink. A producer therefore needs neither `params` nor the channel, both of which may
    // be gone while it still runs.
    const auto& p = params.as_object();
    const auto threads = p.at("threads").to_number<int>();
    const auto count = p.at("count").to_number<int>();
    const auto large_every = p.at("largeEvery").to_number<int>();
    // Counter and reply sit behind shared pointers because the lambda captures by copy: all
    // producers must count down the same number and reach the same reply function.
    auto left = std::make_shared<std::atomic<int>>(threads);
    auto reply = std::make_shared<engine::ReplyFn>(std::move(done));
    // Held while the list grows, as join_producers may swap it from the test's thread.
    std::lock_guard lock(mutex_);
    for (int t = 0; t < threads; ++t) {
      producers_.emplace_back([=] {
        for (int i = 0; i < count; ++i) {
          json::Object e;
          e["event"] = "burst";
          e["from"] = t;
          e["seq"] = i;
          // With a `large_every` of 40, messages 0, 40, 80 and so on carry 300 KiB; the others
          // carry 10 to 99 bytes, for example 51 for message 41 and 15 for message 95. The reading
          // test computes the same length again, so the two formulas must change together.
          // `large_every` must not be 0, being a divisor.
          e["pad"] = std::string(i % large_every == 0 ? (300u << 10) : 10u + static_cast<unsigned>(i % 90), 'p');
          events(json::Value(std::move(e)));
        }
        // fetch_sub returns the value before the subtraction: four threads see 4, 3, 2 and 1, and
        // the one that sees 1 is the last to finish pushing and sends the only reply.
        if (left->fetch_sub(1) == 1) (*reply)(nullptr);
      });
    }
  }
  // Takes the threads out under the lock and joins them without it, so that a dispatch adding a
  // producer is not held up by the wait. Threads added after the swap are left for the next call.
  // It has to run before the engine is destroyed, because destroying a std::thread that is still
  // joinable terminates the process.
  void join_producers() {
    std::vector<std::thread> producers;
    {
      std::lock_guard lock(mutex_);
      producers.swap(producers_);
    }
    for (auto& t : producers) t.join();
  }

 private:
  struct Chan : engine::Channel {
    Chan(FakeEngine* e, engine::EventSink s) : engine(e), events(std::move(s)) { ++engine->channels; }
    // The count falls only when the last owner lets the channel go, so a test that watches it
    // learns that the session itself was torn down and not merely that the TCP connection ended.
    ~Chan() override { --engine->channels; }
    // Plays one behaviour per method name. `done` is moved into whatever will answer, so a branch
    // that hands it on must not touch it again; a branch that neither calls nor keeps it lets it
    // be destroyed when dispatch returns.
    void dispatch(std::string method, json::Value params, engine::ReplyFn done) override {
      if (method == "echo") {
        done(std::move(params));
      } else if (method == "hold") {
        // The reply stays in the engine, not in the channel, so it can outlive its socket and be
        // released by a request on another one.
        std::lock_guard lock(engine->mutex_);
        engine->held_.push_back(std::move(done));
      } else if (method == "release") {
        // The held replies are called first and the request's own reply after them, so once the
        // answer to "release" is read the held ones have been called.
        engine->release_all();
        done(nullptr);
      } else if (method == "emit") {
        // The keys are deliberately out of alphabetical order, at both levels, so sorting them on
        // the way out would show.
        events(*json::parse(R"({"event":"ssh.trace","zeta":1,"alpha":{"b":1,"a":2}})"));
        done(nullptr);
      } else if (method == "burst") {
        engine->burst(events, params, std::move(done));
      } else if (method == "shell.input") {
        // A keystroke: answered at once; its echo, when asked for, comes from another thread
        // as a terminal's output does.
        done(nullptr);
        // The reply above was handed over before this thread is even created, which is what fixes
        // the order the keystroke test expects: first the answer, then the echo. Without an "echo"
        // member no thread starts.
        if (params.is_object() && params.as_object().contains("echo")) {
          std::string echo(params.as_object().at("echo").as_string());
          std::lock_guard lock(engine->mutex_);
          // `events = events` copies the sink out of the channel. Capturing `this` instead would
          // leave the thread with a dangling pointer if the socket closed before it ran.
          engine->producers_.emplace_back([events = events, echo] {
            json::Object e;
            e["event"] = "shell.data";
            e["data"] = echo;
            events(json::Value(std::move(e)));
          });
        }
      } else if (method == "listing") {
        // A prewritten result as the catalogue gives one: `size` bytes of a JSON string
        // whose characters count up, so a piece out of place shows.
        const auto size = static_cast<std::size_t>(params.as_object().at("size").to_number<std::int64_t>());
        std::string text = "\"";
        // `size` counts both quotes: 100 gives the opening quote, 98 letters and the closing
        // quote, and 2 gives an empty JSON string with no pass through the loop. Sizes below 2 are
        // not meant: 0 would make `size - 1` wrap to the largest value.
        for (std::size_t i = 0; text.size() < size - 1; ++i) text += static_cast<char>('a' + i % 26);
        text += '"';
        done(json::prewritten(text));
      } else if (method == "throw") {
        // The exception leaves dispatch without `done` being called; the session turns it into an
        // error reply that carries this text.
        throw std::runtime_error("сломалось");
      } else if (method == "drop") {
        // The reply function goes without being called.
      } else if (method == "auth") {
        // wrap puts its text in front of the first message and keeps the code, so the client sees
        // "auth_failed" together with "не войти на web: сервер не принял пароль".
        done(std::unexpected(Error::auth_failed("сервер не принял пароль").wrap("не войти на web")));
      } else {
        done(std::unexpected(Error("неизвестный метод " + method)));
      }
    }
    FakeEngine* engine;
    engine::EventSink events;
  };

  // Guards the two lists below. Dispatch works on them from the server's side while the test's own
  // thread releases and joins.
  std::mutex mutex_;
  std::vector<engine::ReplyFn> held_;
  std::vector<std::thread> producers_;
};

// Starts a server around an engine the test already holds, so the test can watch its channel count
// and release its replies from outside. The thread count is set here whatever the caller's config
// says: with several threads, sessions and replies can really meet.
Result<Server> serve_fake(ServerConfig config, std::shared_ptr<FakeEngine> engine) {
  config.threads = 3;
  return serve(std::move(config), [engine](boost::asio::io_context&, std::shared_ptr<Guard>) {
    return Result<std::shared_ptr<engine::Engine>>(engine);
  });
}

// A blocking client, one socket; a test fails rather than hangs when a reply stays out.
class Client {
 public:
  // Only remembers the port; nothing connects until open.
  explicit Client(std::uint16_t port) : port_(port) {}

  // The handshake's response: 101 when admitted.
  HttpReply open(const std::string& target) { return ws_.open(port_, target); }
  void send(const std::string& text) { ws_.send_text(text); }
  void send_binary(const std::string& bytes) { ws_.send_binary(bytes); }
  // When no frame comes in time, it records a failure and returns an empty string instead of
  // leaving the test, since ADD_FAILURE does not return from the caller. A loop over reads has to
  // stop on an empty string itself. A binary frame fails the test too, but its bytes are still
  // returned.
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
  // Pings the server sent that reads have answered so far; safe from any thread.
  int pings_seen() const { return ws_.pings_seen(); }

 private:
  std::uint16_t port_;
  test::WsClient ws_;
};

// The members are destroyed in reverse order, so the server goes before the fixture's reference to
// the engine. A test that starts servers of its own leaves `server` empty.
struct Rpc : ::testing::Test {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::optional<Server> server;

  // Without a token the config's own default stays in place. The ASSERT leaves only this function,
  // not the test that called it.
  void start(std::optional<std::string> token) {
    ServerConfig config;
    if (token) config.token = Secret(*token);
    auto s = serve_fake(std::move(config), engine);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server.emplace(std::move(*s));
  }
  // The order matters. Releasing and joining come while the server still runs, so replies and
  // events left over from the test meet a live server, and no producer is left running when it
  // stops. Both calls are harmless when there is nothing to release or join.
  void TearDown() override {
    engine->release_all();
    engine->join_producers();
    if (server) server->stop();
  }
};

TEST_F(Rpc, TokenAdmission) {
  struct Case {
    std::optional<std::string> token;
    std::string target;
    int status;
  };
  // The value is percent-decoded and then compared exactly: "%20" becomes a space and makes the
  // token differ, as do another case, a missing last character or one too many. An escape that
  // cannot be decoded is a malformed query and gives 400, not 401. Without a token in the config,
  // whatever the query says is admitted.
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
    // Every case gets a fresh engine and server, hiding the fixture's. The client is declared
    // after the server and so is closed before it.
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
    // A 101 alone does not show a working session, so each admitted socket also has to answer one
    // request.
    if (c.status == status::switching_protocols) {
      client.send(R"({"id":1,"method":"echo","params":"hi"})");
      EXPECT_EQ(client.read(), R"({"id":1,"ok":true,"result":"hi"})") << c.target;
    }
  }
}

// Every request here carries a wrong token, so the status shows which check came first. Only the
// last case, with a complete handshake, gets as far as 401.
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
  // A missing upgrade, a missing key and a key of the wrong length (the valid one twice) are 400.
  // With a good key, an absent version or any but 13 is 426.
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

// Silence is shown by order, not by waiting: a reply to any of the earlier frames would be
// expected ahead of the one to id 3, and the first frame read has to be exactly that one.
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
  // As text this would be a valid request; only its kind of frame keeps it from being answered.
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
  // Replies leave with their keys sorted, also inside the result: {"b":1,"a":[...]} comes back
  // with "a" first, and an error reply starts with "error" before "id". A request may be the
  // object or the array of id, method and optional parameters; missing parameters count as null.
  // The id 18446744073709551615 is the largest unsigned 64-bit number and must come back digit for
  // digit, which a double could not do.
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

// Request 1 is held, so the answer to request 2 overtakes it; a session that answered strictly in
// order of arrival would hang at the first read.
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
  // A set, because the test leaves open which of the two frames comes first; both must come.
  std::set<std::string> rest{client.read(), client.read()};
  EXPECT_EQ(rest, (std::set<std::string>{R"({"id":1,"ok":true,"result":"released"})",
                                         R"({"id":3,"ok":true,"result":null})"}));
}

TEST_F(Rpc, EventsKeepTheirDeclaredKeyOrder) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  client.send(R"({"id":4,"method":"emit"})");
  // Only the order of keys inside the event is checked here, so the event and the reply may arrive
  // either way round.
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
    // The answer to this later request shows that the session has read past the "hold", so its
    // reply is waiting in the engine when the socket closes.
    client.send(R"({"id":2,"method":"echo"})");
    EXPECT_EQ(client.read(), R"({"id":2,"ok":true,"result":null})");
    client.close();
  }
  Client other(server->port());
  ASSERT_EQ(other.open("/rpc").status, status::switching_protocols);
  // The release calls the reply of the closed socket before its own. The second client must see
  // just its own answer, which shows that the late one neither crossed over nor upset the server.
  other.send(R"({"id":9,"method":"release"})");
  EXPECT_EQ(other.read(), R"({"id":9,"ok":true,"result":null})");
}

// Messages leave from whichever thread sends them: written at once when the socket is idle,
// queued behind a write under way, continued by the connection's writer where the kernel
// took only part. However they meet, each arrives whole, once, and in its sender's order.
TEST_F(Rpc, EventsFromManyThreadsAtOnceArriveWholeAndInEachSendersOrder) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  // The request below repeats these numbers in its text, so both must change together. They make
  // 1200 events; numbers 0, 40 and so on up to 280 are large, 8 per thread, so 32 events of 300
  // KiB are mixed among the small ones.
  constexpr int kThreads = 4, kCount = 300, kLargeEvery = 40;
  client.send(R"({"id":1,"method":"burst","params":{"threads":4,"count":300,"largeEvery":40}})");
  std::vector<int> next(kThreads, 0);
  bool replied = false;
  int events = 0;
  // The reply may be read before or after the last events, so the loop waits for both.
  while (events < kThreads * kCount || !replied) {
    const std::string text = client.read();
    // read gives an empty string when no frame came in time; stopping here spares a wait of the
    // same length for each event still missing.
    ASSERT_FALSE(text.empty());
    auto frame = json::parse(text);
    ASSERT_TRUE(frame.has_value()) << text.substr(0, 200);
    const auto& o = frame->as_object();
    if (!o.contains("event")) {
      EXPECT_EQ(text, R"({"id":1,"ok":true,"result":null})");
      replied = true;
      continue;
    }
    const int from = o.at("from").to_number<int>();
    const int seq = o.at("seq").to_number<int>();
    ASSERT_TRUE(from >= 0 && from < kThreads) << from;
    // Each thread has its own counter, as nothing orders the threads among themselves. An event
    // lost, doubled or out of turn shows as a wrong number at once.
    ASSERT_EQ(seq, next[static_cast<std::size_t>(from)]) << "thread " << from;
    ++next[static_cast<std::size_t>(from)];
    const std::size_t pad = seq % kLargeEvery == 0 ? (300u << 10) : 10u + static_cast<unsigned>(seq % 90);
    EXPECT_EQ(o.at("pad").as_string(), std::string(pad, 'p'));
    ++events;
  }
  EXPECT_EQ(events, kThreads * kCount);
  // The socket goes on as before.
  client.send(R"({"id":2,"method":"echo","params":"after"})");
  EXPECT_EQ(client.read(), R"({"id":2,"ok":true,"result":"after"})");
}

// A keystroke's answer may wait to go out with the echo after it; it still arrives, first,
// with no echo at all, behind any number of keystrokes, and before what was asked after it.
TEST_F(Rpc, KeystrokeAnswersArriveInOrderWithOrWithoutAnEcho) {
  struct Case {
    std::string name;
    std::vector<std::string> requests;
    std::vector<std::string> frames;  // in the order they must arrive
  };
  std::vector<Case> cases = {
      {"with its echo",
       {R"({"id":1,"method":"shell.input","params":{"echo":"a"}})"},
       {R"({"id":1,"ok":true,"result":null})", R"({"event":"shell.data","data":"a"})"}},
      {"no echo", {R"({"id":1,"method":"shell.input","params":{}})"}, {R"({"id":1,"ok":true,"result":null})"}},
      {"before a request after it",
       {R"({"id":1,"method":"shell.input","params":{}})", R"({"id":2,"method":"echo","params":"next"})"},
       {R"({"id":1,"ok":true,"result":null})", R"({"id":2,"ok":true,"result":"next"})"}},
      {"before an event after it",
       {R"({"id":1,"method":"shell.input","params":{}})", R"({"id":2,"method":"emit"})"},
       {R"({"id":1,"ok":true,"result":null})", R"({"event":"ssh.trace","zeta":1,"alpha":{"b":1,"a":2}})",
        R"({"id":2,"ok":true,"result":null})"}},
  };
  Case many{"more keystrokes than are held", {}, {}};
  // Forty keystrokes in a row with no echo to carry their answers: none may be left waiting, and
  // the answers must come in the order of their ids.
  for (int i = 1; i <= 40; ++i) {
    many.requests.push_back(R"({"id":)" + std::to_string(i) + R"(,"method":"shell.input","params":{}})");
    many.frames.push_back(R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":null})");
  }
  cases.push_back(std::move(many));
  start(std::nullopt);
  for (const auto& c : cases) {
    Client client(server->port());
    ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
    for (const auto& r : c.requests) client.send(r);
    // Frames are compared one by one rather than as a set, since here the order is what is being
    // tested.
    for (const auto& f : c.frames) EXPECT_EQ(client.read(), f) << c.name;
    // Joins this case's echo thread before the next case, as all of them share one server and one
    // engine.
    engine->join_producers();
  }
}

// The 20 MiB travel both ways, so the limit for reading a request and the path that writes the
// reply are tried together.
TEST_F(Rpc, ABigMessageIsCarriedWhole) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  // Above the WebSocket layer's usual 16 MiB.
  const std::string payload(20u << 20, 'x');
  client.send(R"({"id":1,"method":"echo","params":")" + payload + "\"}");
  EXPECT_EQ(client.read(), R"({"id":1,"ok":true,"result":")" + payload + "\"}");
}

// Long prewritten results go out from where they are kept, gathered with the answer's head
// and end; with several queued behind a client that reads late, the socket takes them in
// pieces that end anywhere, inside a head, a kept text or an end. Each answer still arrives
// whole and in order, short ones between them included.
TEST_F(Rpc, LongPrewrittenAnswersArriveWholeBetweenShortOnes) {
  start(std::nullopt);
  Client client(server->port());
  ASSERT_EQ(client.open("/rpc").status, status::switching_protocols);
  // Sizes include the quotes. Two large results surround small ones, 64 KiB stands next to one
  // byte less, and 2 is the empty string. All six requests are sent before the first answer is
  // read, so over 8 MiB of answers pile up behind the client.
  const std::size_t sizes[] = {3u << 20, 100, 64u << 10, (64u << 10) - 1, 5u << 20, 2};
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    client.send(R"({"id":)" + std::to_string(i) + R"(,"method":"listing","params":{"size":)" +
                std::to_string(sizes[i]) + "}}");
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // Builds the same text as the engine's "listing" and has to stay in step with it. The letters
    // repeat every 26 bytes, so a piece lost or shifted by anything but a multiple of 26 changes
    // the text.
    std::string want = "\"";
    for (std::size_t k = 0; want.size() < sizes[i] - 1; ++k) want += static_cast<char>('a' + k % 26);
    want += '"';
    const std::string got = client.read();
    EXPECT_EQ(got, R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":)" + want + "}")
        << "answer " << i << " of " << got.size() << " bytes";
  }
}

// Lays out a folder to serve, `root`, inside a folder that is not served, `dir`. The process id
// and the test's name in the path keep test processes running side by side out of each other's
// files.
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
    // Lies one level above the served folder: the body "secret" in any answer would mean that a
    // path led out of it.
    write(dir / "secret.txt", "secret");
    // Each file holds its own name, so a body tells which file was really served.
    for (auto name : {"app.js", "style.css", "icon.svg", "font.woff2", "mod.wasm", "data.json", "img.png",
                      "favicon.ico", "blob.bin", "Upper.JS"}) {
      write(root / name, name);
    }
  }
  // Runs after the test's body, whose local server is gone by then, so no files are removed under
  // a running server.
  void TearDown() override { std::filesystem::remove_all(dir); }
  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  // Returns the server by value, so each test decides with its own variable how long it runs. The
  // token is always set, and without `with_static` only the server's fixed routes exist.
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
  // A known path with a wrong method is 405, an unknown path is 404 whatever the method. /rpc
  // takes GET only, so even HEAD is refused there, while a plain GET gets as far as the handshake
  // check.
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
  // HEAD announces the length GET would have, 2 for "ok", although its body is empty.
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
  // The type follows the file's extension regardless of case, with application/octet-stream for an
  // unknown one. A path that names no file gets the index page with status 200, which lets the
  // page handle addresses such as /hosts/42/edit itself. Paths that climb out, plain or
  // percent-encoded, end the same way: they must show the page and never the text of secret.txt.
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

  // A folder asked for without its final slash is redirected, because relative links on its page
  // would otherwise resolve against the parent. The query must survive the redirect.
  auto folder = fetch(server.port(), "GET", "/sub?x=1");
  EXPECT_EQ(folder.status, status::temporary_redirect);
  EXPECT_EQ(folder.header("Location"), "/sub/?x=1");

  // With a folder to serve, POST on a path is 405; without one, the same kind of request is 404.
  EXPECT_EQ(fetch(server.port(), "POST", "/app.js").status, status::method_not_allowed);
  // /rpc stays the socket even with a file of that name in the folder.
  EXPECT_EQ(fetch(server.port(), "GET", "/rpc").status, status::bad_request);
  EXPECT_EQ(fetch(server.port(), "GET", "/health").body, "ok");
}

TEST_F(Http, WithoutAnIndexPageUnknownPathsAre404) {
  // Removed before the server starts. The fallback for unknown paths has no page to give any more,
  // while files that exist are still served.
  std::filesystem::remove(root / "index.html");
  auto server = start(true);
  EXPECT_EQ(fetch(server.port(), "GET", "/nothing").status, status::not_found);
  EXPECT_EQ(fetch(server.port(), "GET", "/app.js").body, "app.js");
}

// A raw loopback TCP connection for what no well-behaved client does: a head sent a byte
// at a time, a WebSocket peer that never answers, a connection that only sits there.
class RawConn {
 public:
  // The receive limit of 30 s keeps a test from hanging on a server that neither sends nor closes:
  // the read then comes back empty.
  explicit RawConn(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // The object owns its descriptor, so it cannot be copied: a second copy would close the same
  // number again, perhaps after another connection had been given it.
  ~RawConn() { ::close(fd_); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  // False once the server has closed (or reset) the connection.
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Up to `n` bytes; empty at the end of the stream (or after the 30 s bound).
  std::string read(std::size_t n = 4096) {
    std::string out(n, '\0');
    const auto got = ::recv(fd_, out.data(), n, 0);
    // recv gives 0 at the end of the stream and -1 on an error or when the limit runs out; all of
    // these become an empty string.
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }
  // Everything until the server ends the connection.
  std::string read_to_end() {
    std::string all;
    for (std::string part = read(); !part.empty(); part = read()) all += part;
    return all;
  }

 private:
  int fd_;
};

// Written by hand for RawConn. After this handshake nothing on the client's side handles frames,
// so the server's pings stay unanswered.
std::string ws_upgrade(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Sets one limit at a time while the others stay at values a short test does not reach. No token
// is set, so /rpc opens without one.
Result<Server> serve_limited(std::shared_ptr<FakeEngine> engine, std::size_t cap = 0,
                             std::chrono::milliseconds request_time = std::chrono::seconds(15),
                             std::chrono::milliseconds rpc_idle = std::chrono::seconds(60)) {
  ServerConfig config;
  config.max_connections = cap;
  config.request_time = request_time;
  config.rpc_idle = rpc_idle;
  return serve_fake(std::move(config), std::move(engine));
}

TEST(Limits, AHeadSentAByteAtATimeIsDroppedWhenItsTimeRunsOut) {
  auto server = serve_limited(std::make_shared<FakeEngine>(), 0, std::chrono::milliseconds(800));
  ASSERT_TRUE(server.has_value());
  RawConn slow(server->port());
  // The head lacks its final blank line and so is never complete. At 50 ms a byte its 246 bytes
  // take about 12.3 s, while the limit of 800 ms is over after some 16 of them.
  const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'a');
  // Each byte comes well within the limit; the head as a whole never does. The loop ends
  // by itself: at the end of the head at the latest.
  const auto began = std::chrono::steady_clock::now();
  bool dropped = false;
  for (char c : head) {
    // A send can still succeed just after the server has closed, as the kernel only learns of it
    // from the reset that follows. The drop therefore shows a byte or more late.
    if (!slow.send(std::string(1, c))) {
      dropped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!dropped) dropped = slow.read().empty();
  EXPECT_TRUE(dropped);
  // Well under the 12.3 s of the whole head, so the connection must have ended while bytes were
  // still being sent.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
  EXPECT_EQ(fetch(server->port(), "GET", "/health").body, "ok");
}

TEST(Limits, AboveTheCapHealthStillAnswersAndOtherRequestsAreRefusedUntilPlacesFree) {
  auto server = serve_limited(std::make_shared<FakeEngine>(), 4, std::chrono::milliseconds(1500));
  ASSERT_TRUE(server.has_value());
  // Four connections that send nothing fill the cap of 4 and hold their places until the request
  // time of 1.5 s is over.
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawConn>(server->port()));
  // The server takes the four in its own time; until it has, a request still finds a place
  // (and answers 400, having no upgrade), which gives the place back.
  test::HttpReply busy;
  EXPECT_TRUE(fixtures::wait_until([&] {
    busy = fetch(server->port(), "GET", "/rpc");
    return busy.status == status::service_unavailable;
  })) << busy.status;
  EXPECT_EQ(busy.body, kBusyText);
  auto health = fetch(server->port(), "GET", "/health");
  EXPECT_EQ(health.status, status::ok);
  EXPECT_EQ(health.body, "ok");
  // The idle ones are dropped once their time is up, and their places come back.
  for (auto& conn : idle) EXPECT_TRUE(conn->read_to_end().empty());
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    // 400 is what /rpc gives a request without an upgrade once it has found a place, so here it
    // means success and 503 means still full. The loop allows about 5 s.
    served = fetch(server->port(), "GET", "/rpc").status == status::bad_request;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

TEST(Limits, APeerThatNeverAnswersPingsLosesItsSocketAndItsSessions) {
  auto engine = std::make_shared<FakeEngine>();
  auto server = serve_limited(engine, 0, std::chrono::seconds(15), std::chrono::milliseconds(1000));
  ASSERT_TRUE(server.has_value());
  // A live client answers the pings while it waits for a reply, and keeps its socket
  // past the idle time.
  Client live(server->port());
  ASSERT_EQ(live.open("/rpc").status, status::switching_protocols);
  live.send(R"({"id":1,"method":"hold"})");
  std::string held;
  // The client answers pings only while it reads, so this blocked read is what keeps its socket
  // alive. `held` belongs to the thread until the join below.
  std::thread waiting([&] { held = live.read(); });

  RawConn dead(server->port());
  ASSERT_TRUE(dead.send(ws_upgrade("/rpc")));
  std::string got = dead.read();
  ASSERT_EQ(got.rfind("HTTP/1.1 101", 0), 0u) << got;
  EXPECT_EQ(got.find("Boost"), std::string::npos) << got;
  // The server's ping comes, goes unanswered, and the server ends the socket.
  std::string frames = got.substr(got.find("\r\n\r\n") + 4) + dead.read_to_end();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x89u);  // FIN + ping
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    // Two channels were open; one left means that the silent peer's session is gone and the live
    // one's is not. The wait is bounded at about 5 s.
    ended = engine->channels.load() == 1;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);

  // The live one is pinged on after the dead one went, answers, and keeps its socket: two
  // more pings mean it outlived a whole idle time since.
  const int pings = live.pings_seen();
  EXPECT_TRUE(fixtures::wait_until([&] { return live.pings_seen() >= pings + 2; })) << live.pings_seen();
  EXPECT_EQ(engine->channels.load(), 1);
  Client other(server->port());
  ASSERT_EQ(other.open("/rpc").status, status::switching_protocols);
  // Answers the request the live client is still waiting on, so its thread can finish and be
  // joined.
  other.send(R"({"id":2,"method":"release"})");
  EXPECT_EQ(other.read(), R"({"id":2,"ok":true,"result":null})");
  waiting.join();
  EXPECT_EQ(held, R"({"id":1,"ok":true,"result":"released"})");
}

TEST(Limits, AnOversizedHeadIsAnswered431) {
  auto server = serve_limited(std::make_shared<FakeEngine>());
  ASSERT_TRUE(server.has_value());
  RawConn conn(server->port());
  // The head is complete, ending in its blank line, and only its 40 KiB cookie makes it too large,
  // so the answer must be 431 and not a time-out.
  ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(40 * 1024, 'c') + "\r\n\r\n"));
  const auto reply = conn.read_to_end();
  EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 80);
}

TEST(Origin, ACoreWithoutATokenOpensTheSocketOnlyForItsOwnPage) {
  auto server = serve_fake(ServerConfig{}, std::make_shared<FakeEngine>());
  ASSERT_TRUE(server.has_value());
  const std::string port = std::to_string(server->port());
  const std::string self = "127.0.0.1:" + port;
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, self, status::switching_protocols},  // no browser
      {"http://" + self, self, status::switching_protocols},
      {"HTTP://LOCALHOST:" + port, "localhost:" + port, status::switching_protocols},
      {"https://core.example", "core.example:443", status::switching_protocols},
      {"http://core.example:80", "core.example", status::switching_protocols},
      {"http://evil.example", self, status::forbidden},
      {"http://evil.example", "evil.example:" + port, status::forbidden},
      {"null", self, status::forbidden},
      {"", self, status::forbidden},
      {"http://127.0.0.1:" + std::to_string(server->port() + 1), self, status::forbidden},
      {"http://" + self + ".evil.example", self, status::forbidden},
      {"http://user@" + self, self, status::forbidden},
      {"file://", self, status::forbidden},
      {"https://" + self, "127.0.0.1", status::forbidden},
  };
  for (const auto& c : cases) {
    Headers h{{"Host", c.host}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "13"}};
    if (c.origin) h.emplace_back("Origin", *c.origin);
    auto res = fetch(server->port(), "GET", "/rpc", h);
    EXPECT_EQ(res.status, c.status) << c.origin.value_or("(none)") << " / " << c.host;
    if (c.status == status::forbidden) {
      EXPECT_EQ(res.body, kForeignOriginText);
    }
    if (c.status == status::switching_protocols) {
      EXPECT_EQ(res.header("Server").find("Beast"), std::string::npos);
    }
  }
  // With a token the token decides, whatever page asks.
  ServerConfig with_token;
  with_token.token = Secret(std::string("t"));
  auto guarded = serve_fake(std::move(with_token), std::make_shared<FakeEngine>());
  ASSERT_TRUE(guarded.has_value());
  // The same foreign origin that was refused above is admitted here, because the right token is
  // given.
  auto res = fetch(guarded->port(), "GET", "/rpc?token=t",
                   {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                    {"Sec-WebSocket-Version", "13"}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(res.status, status::switching_protocols);
}

TEST_F(Http, StaticFilesStayInsideTheFolderSkipDotfilesAndNeverRedirectToAnotherHost) {
  // Three links tell apart where a link leads from the fact that it is one: a folder and a file
  // outside `root` must not be reached, a file inside it must.
  std::filesystem::create_symlink(dir, root / "outside");
  std::filesystem::create_symlink(dir / "secret.txt", root / "secret-link.txt");
  std::filesystem::create_symlink(root / "app.js", root / "inner-link.js");
  write(root / ".env", "TOKEN=1");
  std::filesystem::create_directories(root / ".git");
  write(root / ".git" / "config", "git");
  std::filesystem::create_directories(root / "assets");
  auto server = start(true);
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Links that lead out and names that start with a dot are 404, not the index page an unknown
  // path gets. The name is judged after decoding (/%2eenv) and even when no such file exists
  // (/sub/.env).
  const Case cases[] = {
      {"/outside/secret.txt", status::not_found, ""},
      {"/secret-link.txt", status::not_found, ""},
      {"/inner-link.js", status::ok, "app.js"},
      {"/.env", status::not_found, ""},
      {"/%2eenv", status::not_found, ""},
      {"/.git/config", status::not_found, ""},
      {"/sub/.env", status::not_found, ""},
      {"/outside", status::ok, "<p>app</p>"},  // no redirect into a link out of the folder
  };
  for (const auto& c : cases) {
    auto res = fetch(server.port(), "GET", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
  }
  struct Redirect {
    std::string target;
    std::string location;
  };
  // A Location starting with two slashes would be read by a browser as the name of another host,
  // so "//assets" has to be redirected to "/assets/" with the extra slashes and dots gone.
  const Redirect redirects[] = {
      {"/assets", "/assets/"},
      {"//assets", "/assets/"},
      {"///assets?x=1", "/assets/?x=1"},
      {"/./assets", "/assets/"},
      {"/.//assets", "/assets/"},
      {"/sub//..//assets", "/assets/"},
  };
  for (const auto& r : redirects) {
    auto res = fetch(server.port(), "GET", r.target);
    // A path in the list may also be answered without a redirect; its target is compared only when
    // there is one, while the check for two leading slashes covers every answer.
    if (res.status == status::temporary_redirect) {
      EXPECT_EQ(res.header("Location"), r.location) << r.target;
    }
    EXPECT_NE(res.header("Location").rfind("//", 0), 0u) << r.target;
  }
  // Requires a redirect for this path, so the loop above cannot pass merely because nothing was
  // redirected.
  EXPECT_EQ(fetch(server.port(), "GET", "//assets").status, status::temporary_redirect);
}

TEST(Start, BindsAChosenPortAndRefusesATakenAddress) {
  auto first = serve_fake(ServerConfig{}, std::make_shared<FakeEngine>());
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->port(), 0);
  EXPECT_EQ(first->address(), "127.0.0.1:" + std::to_string(first->port()));

  // `first` is still running and holds its address, so a second bind to it must fail. The message
  // names the address, and the system's own reason is kept apart as the single cause.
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
  // A machine without IPv6 cannot bind this address, so the result is checked only if the start
  // succeeded.
  if (third) {
    EXPECT_EQ(third->address(), "[::1]:" + std::to_string(third->port()));
  }

  ServerConfig bad;
  // Text that is no address at all is reported with the same message as one already taken.
  bad.addr = "nowhere";
  auto fourth = serve_fake(std::move(bad), std::make_shared<FakeEngine>());
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error().message(), "не занять адрес nowhere");
}

// The factory's error comes out of serve as it was made: text() joins the wrapping message and its
// cause with a colon, and no server is returned.
TEST(Start, AnEngineThatCannotOpenEndsTheStart) {
  auto s = serve(ServerConfig{}, [](boost::asio::io_context&, std::shared_ptr<Guard>) -> Result<std::shared_ptr<engine::Engine>> {
    return fail(Error("no such table").wrap("не открыть базу"));
  });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "не открыть базу: no such table");
}

}  // namespace
}  // namespace quorl::server
