// The device relay over real WebSockets on loopback: a device's standing connection, joins
// and streams of two accounts, the list, replacement, refusals, the bridge's frames, the
// wait for a device's stream (shortened, and once in full), the bounds, and 100 bridges
// at once with every byte intact and every descriptor given back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "fixtures/process.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "store/store.hpp"
#include "support/rpc_client.hpp"

namespace quorl::server {
namespace {

using namespace std::chrono_literals;
using test::WsClient;
using Clock = std::chrono::steady_clock;

struct NoEngine : engine::Engine {
  std::shared_ptr<engine::Channel> open_channel(engine::EventSink) override { return nullptr; }
};

using fixtures::open_descriptors;

template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string payload(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A client that speaks the wire itself, to do what a polite client would not: send a Close
// (or a frame without a mask) and then keep its TCP connection open.
class RawWs {
 public:
  RawWs(std::uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send("GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The answer's head byte by byte, so no frame after it is taken along.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    status = head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  }
  ~RawWs() { ::close(fd_); }
  RawWs(const RawWs&) = delete;
  RawWs& operator=(const RawWs&) = delete;

  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True when the server closed the TCP connection (whatever it sent before), false when
  // the read ran out of time with the connection still open.
  bool ended_by_server() {
    char buf[256];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n < 0) return false;
    }
  }

  static std::string close_frame() { return std::string("\x88\x80\x01\x02\x03\x04", 6); }  // masked, no code
  static std::string unmasked_text() { return std::string("\x81\x02hi", 4); }

  int status = 0;

 private:
  int fd_ = -1;
};

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() /
            ("quorl-relay-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(data_);
    auto store = store::Store::open(data_);
    ASSERT_TRUE(store) << store.error().text();
    store_ = *store;
    anna_ = token_of("anna");
    boris_ = token_of("boris");
  }
  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    store_.reset();
    std::filesystem::remove_all(data_);
  }

  void run(relay::HubLimits limits = {}) {
    ServerConfig config;
    config.data_dir = data_;
    config.threads = 3;
    config.relay = limits;
    auto s = serve(
        std::move(config),
        [](boost::asio::io_context&, std::shared_ptr<Guard>) -> Result<std::shared_ptr<engine::Engine>> {
          return std::make_shared<NoEngine>();
        },
        [this] { return store_; });
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    port_ = server_->port();
  }

  std::string token_of(const std::string& name) {
    auto user = store_->users().create(name, "password1");
    EXPECT_TRUE(user) << user.error().text();
    auto token = store_->users().issue_token(user->id);
    EXPECT_TRUE(token) << token.error().text();
    return *token;
  }

  // Opens `target`, expecting the upgrade.
  std::unique_ptr<WsClient> open(const std::string& target) {
    auto ws = std::make_unique<WsClient>();
    auto reply = ws->open(port_, target);
    EXPECT_EQ(reply.status, 101) << target << ": " << reply.body;
    return ws;
  }
  std::unique_ptr<WsClient> device(const std::string& token, const std::string& query) {
    return open("/agent/serve?token=" + token + "&" + query);
  }
  std::unique_ptr<WsClient> join(const std::string& token, const std::string& id) {
    return open("/agent/join?token=" + token + "&id=" + id);
  }
  std::unique_ptr<WsClient> stream(const std::string& token, const std::string& word) {
    return open("/agent/stream?token=" + token + "&word=" + word);
  }
  // The next word sent to a device, checked to be one text frame of 37 bytes.
  static std::string word_for(WsClient& device) {
    auto line = device.read_for(30s);
    EXPECT_TRUE(line);
    if (!line) return {};
    EXPECT_TRUE(device.got_text());
    EXPECT_EQ(line->size(), 37u);
    EXPECT_TRUE(std::regex_match(*line, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")))
        << *line;
    return line->substr(0, 36);
  }
  // The socket ends with a Close frame that carries `code` (0: none).
  static void expect_closed(WsClient& ws, int code = 0, std::chrono::milliseconds within = 10s) {
    EXPECT_FALSE(ws.read_for(within));
    EXPECT_EQ(ws.end(), WsClient::End::CloseFrame);
    EXPECT_EQ(ws.close_code(), code);
  }
  std::string list(const std::string& token) {
    auto reply = test::fetch(port_, "GET", "/agent/list", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    return reply.body;
  }
  std::vector<std::string> listed(const std::string& token, const std::string& key = "id") {
    std::vector<std::string> out;
    auto parsed = json::parse(list(token));
    EXPECT_TRUE(parsed);
    for (const auto& d : parsed->as_array()) out.emplace_back(d.as_object().at(key).as_string());
    return out;
  }

  std::filesystem::path data_;
  std::shared_ptr<store::Store> store_;
  std::optional<Server> server_;
  std::uint16_t port_ = 0;
  std::string anna_, boris_;
};

TEST_F(Relay, ListsDevicesInOrderAndReplacesOneThatComesBack) {
  run();
  EXPECT_EQ(list(anna_), "[]");
  EXPECT_EQ(test::fetch(port_, "GET", "/agent/list", {{"Authorization", "Bearer nope"}}).status, 401);
  auto first = device(anna_, "id=pc1&name=Office+PC&os=linux&login=anna");
  auto second = device(anna_, "id=pc2");
  auto third = device(anna_, "id=pc3&name=");
  auto foreign = device(boris_, "id=pc1");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 3 && listed(boris_).size() == 1; }));
  const auto body = list(anna_);
  EXPECT_TRUE(std::regex_match(
      body, std::regex(R"(\[\{"id":"pc1","name":"Office PC","os":"linux","login":"anna","since":"[0-9T:.Z-]+"\},)"
                       R"(\{"id":"pc2","name":"pc2","os":"","login":"","since":"[^"]+"\},)"
                       R"(\{"id":"pc3","name":"","os":"","login":"","since":"[^"]+"\}\])")))
      << body;

  // pc1 comes back on a new connection: the old one ends without a Close frame, the new
  // one moves to the end of the list and gets the words from now on.
  auto again = device(anna_, "id=pc1&name=Laptop");
  EXPECT_FALSE(first->read_for(10s));
  EXPECT_EQ(first->end(), WsClient::End::Dropped);
  EXPECT_EQ(listed(anna_), (std::vector<std::string>{"pc2", "pc3", "pc1"}));
  EXPECT_EQ(listed(anna_, "name").back(), "Laptop");
  auto client = join(anna_, "pc1");
  EXPECT_FALSE(word_for(*again).empty());
  // The other account's pc1 was never touched.
  EXPECT_FALSE(foreign->read_for(200ms));
  EXPECT_EQ(foreign->end(), WsClient::End::Open);

  second->close();
  EXPECT_TRUE(eventually([&] { return listed(anna_) == std::vector<std::string>{"pc3", "pc1"}; }));
}

TEST_F(Relay, RefusalsComeInTheirOrder) {
  run();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"/agent/serve?token=wrong", 401, "нужен вход"},
      {"/agent/serve?token=" + anna_, 400, "нет имени устройства"},
      {"/agent/serve?token=" + anna_ + "&id=", 400, "нет имени устройства"},
      {"/agent/join?token=" + anna_, 400, "не сказано, к кому"},
      {"/agent/join?id=pc1", 401, "нужен вход"},
      {"/agent/stream?token=%zz", 400, "Failed to deserialize query string"},
  };
  for (const auto& c : cases) {
    WsClient ws;
    auto reply = ws.open(port_, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // A plain GET is refused by the handshake check before the token is looked at.
  auto plain = test::fetch(port_, "GET", "/agent/join?token=" + anna_ + "&id=pc1");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Expected a WebSocket upgrade request");

  // Absent, foreign, or differently cased devices: a Close frame without a code at once.
  auto pc = device(boris_, "id=pc1");
  ASSERT_TRUE(eventually([&] { return listed(boris_).size() == 1; }));
  for (const std::string id : {"nothing", "pc1", "PC1"}) {
    SCOPED_TRACE(id);
    const auto t0 = Clock::now();
    auto client = join(anna_, id);
    expect_closed(*client);
    EXPECT_LT(Clock::now() - t0, 5s);
  }
  auto bare = stream(anna_, "");
  expect_closed(*bare);
  EXPECT_FALSE(pc->read_for(100ms));  // boris's device got no word
}

TEST_F(Relay, BridgeKeepsKindsAndOrderAndStopsAtClose) {
  run();
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  auto client = join(anna_, "pc");
  // Sent while the join waits: delivered first, in order, once the bridge starts.
  client->send_text("early text");
  client->send_binary(std::string("bin\0ary", 7));
  const auto word = word_for(*pc);
  // Another account's stream with this word is closed; the join still completes.
  auto thief = stream(boris_, word);
  expect_closed(*thief);
  auto far = stream(anna_, word);
  auto got = far->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "early text");
  EXPECT_TRUE(far->got_text());
  got = far->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("bin\0ary", 7));
  EXPECT_FALSE(far->got_text());

  // A second stream with the word that was met is closed.
  auto late = stream(anna_, word);
  expect_closed(*late);

  // A ping is answered by the hub and never crosses; frames of both kinds go both ways.
  client->ping("are you there");
  client->send_text("after ping");
  got = far->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "after ping");
  EXPECT_EQ(far->pings_seen(), 0);
  const auto big = payload(3 << 20, 7);  // in many pieces on the way
  far->send_binary(big);
  far->send_text("reply");
  got = client->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == big);
  EXPECT_FALSE(client->got_text());
  got = client->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "reply");
  EXPECT_TRUE(client->got_text());
  EXPECT_EQ(client->pongs_seen(), 1);

  // A Close ends the bridge and is not delivered: the far side just ends.
  client->close();
  EXPECT_FALSE(far->read_for(10s));
  EXPECT_EQ(far->end(), WsClient::End::Dropped);
}

// A Close, or a read error, from either side ends the bridge and both connections at
// once, however long the sender keeps its TCP connection open; the closing handshake with
// the sender is bounded as well.
TEST_F(Relay, ACloseOrAReadErrorFromEitherSideEndsTheBridgeAtOnce) {
  run();
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  struct Case {
    const char* what;
    bool from_join;
    std::string frame;
  };
  const Case cases[] = {
      {"Close from the joining client", true, RawWs::close_frame()},
      {"unmasked frame from the joining client", true, RawWs::unmasked_text()},
      {"Close from the device's stream", false, RawWs::close_frame()},
      {"unmasked frame from the device's stream", false, RawWs::unmasked_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RawWs> raw;
    std::unique_ptr<WsClient> other;
    if (c.from_join) {
      raw = std::make_unique<RawWs>(port_, "/agent/join?token=" + anna_ + "&id=pc");
      ASSERT_EQ(raw->status, 101);
      other = stream(anna_, word_for(*pc));
    } else {
      other = join(anna_, "pc");
      raw = std::make_unique<RawWs>(port_, "/agent/stream?token=" + anna_ + "&word=" + word_for(*pc));
      ASSERT_EQ(raw->status, 101);
    }
    other->send_text("through");  // the bridge is up
    raw->send(c.frame);
    // Far below the time the sender holds its connection (the rest of this case).
    EXPECT_FALSE(other->read_for(5s));
    EXPECT_EQ(other->end(), WsClient::End::Dropped);
    EXPECT_TRUE(raw->ended_by_server());
  }
}

// The device is listed before its 101 goes out: a join sent the moment the device has
// read its answer always finds it.
TEST_F(Relay, ADeviceIsOnlineWhenItsUpgradeIsAnswered) {
  run();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string id = "pc" + std::to_string(i);
    auto pc = device(anna_, "id=" + id);
    auto client = join(anna_, id);
    EXPECT_FALSE(word_for(*pc).empty());
  }
}

// A second connection of an online device's id that is reset right after its request
// never completes its upgrade: the device online keeps its connection and its joins.
TEST_F(Relay, AnUnfinishedSecondConnectionOfAnIdLeavesTheOnlineOneAlone) {
  run();
  auto pc = device(anna_, "id=pc&name=Office");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /agent/serve?token=" + anna_ +
                                "&id=pc&name=Intruder HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Gone at once, with a reset rather than a goodbye.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    // Let the server finish with the request before the device is asked for.
    std::this_thread::sleep_for(50ms);
    auto client = join(anna_, "pc");
    EXPECT_FALSE(word_for(*pc).empty());
    EXPECT_EQ(pc->end(), WsClient::End::Open);
    EXPECT_EQ(listed(anna_, "name"), std::vector<std::string>{"Office"});
  }
}

TEST_F(Relay, JoinGivesUpWhenTheDeviceDoesNotCome) {
  relay::HubLimits limits;
  limits.wait = 500ms;
  run(limits);
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  const auto t0 = Clock::now();
  auto client = join(anna_, "pc");
  const auto word = word_for(*pc);
  expect_closed(*client);
  EXPECT_GE(Clock::now() - t0, 450ms);
  auto late = stream(anna_, word);
  expect_closed(*late);
}

TEST_F(Relay, JoinWaitsTwentySeconds) {
  run();
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  const auto t0 = Clock::now();
  auto client = join(anna_, "pc");
  (void)word_for(*pc);
  expect_closed(*client, 0, 40s);
  const auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 19'900ms);
  EXPECT_LT(waited, 30s);
}

TEST_F(Relay, BoundsRefuseWithAClearClose) {
  relay::HubLimits limits;
  limits.devices_per_user = 2;
  limits.joins_per_user = 2;
  run(limits);
  auto one = device(anna_, "id=one");
  auto two = device(anna_, "id=two");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 2; }));
  auto three = device(anna_, "id=three");
  expect_closed(*three, 1008);
  EXPECT_EQ(three->close_reason(), "слишком много устройств в сети");
  // The same id again replaces rather than adds; another account has its own count.
  auto two_again = device(anna_, "id=two");
  auto other = device(boris_, "id=three");
  EXPECT_FALSE(two->read_for(10s));
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 2 && listed(boris_).size() == 1; }));

  auto a = join(anna_, "one");
  auto b = join(anna_, "one");
  (void)word_for(*one);
  (void)word_for(*one);
  auto c = join(anna_, "one");
  expect_closed(*c, 1013);
  EXPECT_EQ(c->close_reason(), "слишком много ожидающих подключений");
  auto boris_join = join(boris_, "three");
  EXPECT_FALSE(word_for(*other).empty());
}

// A message above 64 MiB is a read error: the device's standing connection ends with the
// WebSocket layer's "too big" Close and the device goes offline.
TEST_F(Relay, OversizedMessageEndsTheConnection) {
  run();
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  try {
    pc->send_binary(std::string((std::size_t{64} << 20) + 1, 'x'));
  } catch (const std::exception&) {
    // The server may close before the last bytes are written.
  }
  expect_closed(*pc, 1009);
  EXPECT_TRUE(eventually([&] { return listed(anna_).empty(); }));
}

// A bridge reads frames of up to 16 MiB, whatever the length of their message: a frame of
// exactly that crosses whole, as does a longer message in many frames; one byte more in a
// single frame fails the read, which ends the bridge. The sender gets the WebSocket
// layer's "too big" Close, the other side just ends, and the device stays online.
TEST_F(Relay, AFrameAboveSixteenMiBEndsTheBridge) {
  run();
  constexpr std::size_t kFrame = std::size_t{16} << 20;
  auto pc = device(anna_, "id=pc");
  ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
  auto client = join(anna_, "pc");
  auto far = stream(anna_, word_for(*pc));

  // Sent from a thread of its own: more than the sockets' buffers hold is read meanwhile.
  const auto at_bound = payload(kFrame, 3);
  std::thread sending([&] { client->send_binary_frame(at_bound); });
  auto got = far->read_for(60s);
  sending.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == at_bound);
  const auto in_pieces = payload(kFrame + (std::size_t{1} << 20), 4);
  sending = std::thread([&] { far->send_binary(in_pieces); });
  got = client->read_for(60s);
  sending.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == in_pieces);

  // The hub gives up as soon as the frame's header shows its length: the sender either has
  // its write cut off or, when the whole frame got out first, reads the "too big" Close.
  bool cut_off = false;
  try {
    client->send_binary_frame(payload(kFrame + 1, 5));
  } catch (const std::exception&) {
    cut_off = true;
  }
  if (!cut_off) expect_closed(*client, 1009, 60s);
  EXPECT_FALSE(far->read_for(10s));
  EXPECT_EQ(far->end(), WsClient::End::Dropped);
  // Only that bridge ended: the device is still listed and a new bridge carries bytes.
  EXPECT_EQ(listed(anna_), std::vector<std::string>{"pc"});
  auto again = join(anna_, "pc");
  auto other = stream(anna_, word_for(*pc));
  again->send_text("still here");
  got = other->read_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "still here");
}

TEST_F(Relay, HundredBridgesAtOnceCarryEveryByte) {
  constexpr int kBridges = 100;
  relay::HubLimits limits;
  limits.joins_per_user = kBridges;  // all of them wait at once
  run(limits);
  constexpr std::size_t kSize = 1 << 20;
  const auto before = open_descriptors();
  {
    auto pc = device(anna_, "id=pc");
    ASSERT_TRUE(eventually([&] { return listed(anna_).size() == 1; }));
    // The device answers every word with a stream that sends back whatever comes.
    std::vector<std::thread> streams;
    std::thread answering([&] {
      for (int i = 0; i < kBridges; ++i) {
        auto word = word_for(*pc);
        if (word.empty()) return;
        streams.emplace_back([this, word] {
          auto far = stream(anna_, word);
          while (auto message = far->read_for(300s)) {
            if (far->got_text())
              far->send_text(*message);
            else
              far->send_binary(*message);
          }
        });
      }
    });
    std::atomic<int> intact{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kBridges; ++i) {
      clients.emplace_back([&, i] {
        auto client = join(anna_, "pc");
        const auto data = payload(kSize, static_cast<unsigned>(i));
        client->send_binary(data);
        auto back = client->read_for(300s);
        if (back && *back == data && !client->got_text()) ++intact;
        client->close();
      });
    }
    for (auto& t : clients) t.join();
    answering.join();
    for (auto& t : streams) t.join();
    EXPECT_EQ(intact.load(), kBridges);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; })) << open_descriptors() << " vs " << before;
  EXPECT_EQ(list(anna_), "[]");
}

}  // namespace
}  // namespace quorl::server
