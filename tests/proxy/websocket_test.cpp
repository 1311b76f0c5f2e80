// The WebSocket client: accept key, outgoing frames, the upgrade's exact request and its
// refusals, and incoming frames read through an inner stream that hands out scripted pieces.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "proxies/websocket.hpp"
#include "proxy_test_support.hpp"

namespace quorl::proxies::ws {
namespace {

using namespace quorl::testing;

TEST(WebSocket, AcceptKeyOfTheRfcSample) {
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, FrameLengths) {
  struct Case {
    std::size_t n;
    std::string length_bytes;
  };
  const std::vector<Case> cases = {{0, "80"},          {125, "FD"},          {126, "FE007E"},
                                   {65535, "FEFFFF"}, {65536, "FF0000000000010000"}};
  const std::array<std::uint8_t, 4> key{0x11, 0x22, 0x33, 0x44};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::string payload = random_bytes(c.n, c.n);
    auto frame = client_frame(payload, key);
    auto head = bytes("82" + c.length_bytes + "11223344");
    ASSERT_EQ(frame.size(), head.size() + c.n);
    EXPECT_EQ(hex(frame.substr(0, head.size())), hex(head));
    for (std::size_t i = 0; i < c.n; ++i)
      ASSERT_EQ(static_cast<std::uint8_t>(frame[head.size() + i]), static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
  }
}

// The server's answer to whatever request was written, built from its key.
std::string answer_to(const std::string& request, const std::string& status = "HTTP/1.1 101 Switching Protocols",
                      bool upper_case_key = false) {
  std::smatch m;
  std::regex_search(request, m, std::regex("Sec-WebSocket-Key: ([^\r]+)\r\n"));
  std::string accept = accept_key(m[1].str());
  if (upper_case_key)
    for (auto& c : accept) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
}

// An upgraded stream whose inner stream answers the upgrade and then hands out `after` as
// separate reads; the first piece comes in the same read as the answer.
std::pair<net::DuplexPtr, std::shared_ptr<MemoryState>> upgraded(std::vector<std::string> after) {
  auto [inner, st] = memory_stream();
  st->respond = [after](const std::string& written) {
    std::vector<std::string> chunks{answer_to(written) + (after.empty() ? "" : after[0])};
    for (std::size_t i = 1; i < after.size(); ++i) chunks.push_back(after[i]);
    return chunks;
  };
  auto stream = run(upgrade(std::move(inner), "/ws", "cdn.example"));
  EXPECT_TRUE(stream) << stream.error().text();
  return {stream ? std::move(*stream) : nullptr, st};
}

// Reads with a buffer of `step` until the end: the size of each read.
std::pair<std::string, std::vector<std::size_t>> read_steps(net::Duplex& s, std::size_t step) {
  return run([&]() -> asio::awaitable<std::pair<std::string, std::vector<std::size_t>>> {
    std::string all;
    std::vector<std::size_t> sizes;
    std::vector<char> buf(step);
    for (;;) {
      auto n = co_await s.read_some(std::span<char>(buf.data(), step));
      EXPECT_TRUE(n) << n.error().text();
      if (!n || *n == 0) break;
      sizes.push_back(*n);
      all.append(buf.data(), *n);
    }
    co_return std::pair{all, sizes};
  }());
}

TEST(WebSocket, UpgradeSendsTheExactRequestAndConsumesNoFrameByte) {
  auto [stream, st] = upgraded({bytes("8203") + "abc"});
  ASSERT_TRUE(stream);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(st->written, m, std::regex("Sec-WebSocket-Key: ([A-Za-z0-9+/]{22}==)\r\n")));
  EXPECT_EQ(st->written, fmt::format("GET /ws HTTP/1.1\r\nHost: cdn.example\r\nUpgrade: websocket\r\nConnection: "
                                     "Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                     m[1].str()));
  EXPECT_EQ(read_steps(*stream, 100).first, "abc");
}

TEST(WebSocket, UpgradeRefusals) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> respond;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"status 200",
       [](const std::string& w) { return std::vector<std::string>{answer_to(w, "  HTTP/1.1 200 OK  ")}; },
       "Сервер не согласился на WebSocket, ответил «HTTP/1.1 200 OK»"},
      {"no accept value",
       [](const std::string&) {
         return std::vector<std::string>{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"};
       },
       "Сервер ответил чужим ключом WebSocket"},
      {"another accept value",
       [](const std::string&) {
         return std::vector<std::string>{
             "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"};
       },
       "Сервер ответил чужим ключом WebSocket"},
      {"endless head",
       [](const std::string&) { return std::vector<std::string>{"HTTP/1.1 101 OK\r\n" + std::string(8193, 'x')}; },
       "Ответ сервера на апгрейд неправдоподобно длинный"},
      {"closed during the head",
       [](const std::string&) { return std::vector<std::string>{"HTTP/1.1 101 Switching Protocols\r\n"}; },
       "Сервер оборвал апгрейд до WebSocket: early eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [inner, st] = memory_stream();
    st->respond = c.respond;
    auto stream = run(upgrade(std::move(inner), "/", "h"));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), c.error);
    EXPECT_TRUE(st->dropped);
  }
  // A read error of the stream below.
  auto [inner, st] = memory_stream();
  st->error = "connection reset";
  EXPECT_EQ(run(upgrade(std::move(inner), "/", "h")).error().text(),
            "Сервер оборвал апгрейд до WebSocket: connection reset");
}

TEST(WebSocket, AcceptValueInAnyCaseIsTaken) {
  auto [inner, st] = memory_stream();
  st->respond = [](const std::string& w) {
    return std::vector<std::string>{answer_to(w, "HTTP/1.1 101 Switching Protocols", true)};
  };
  EXPECT_TRUE(run(upgrade(std::move(inner), "/", "h")));
}

TEST(WebSocket, RequestFieldsCannotAddLines) {
  for (auto [path, host] : std::vector<std::pair<std::string, std::string>>{
           {"/a\r\nX-Evil: 1", "h"}, {"/", "h\nX: y"}, {std::string("/a\0b", 4), "h"}}) {
    auto [inner, st] = memory_stream();
    auto stream = run(upgrade(std::move(inner), path, host));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "Путь или Host запроса WebSocket содержит перевод строки или нулевой байт");
    EXPECT_EQ(st->written, "");
  }
}

TEST(WebSocket, FramesSplitAcrossReads) {
  const std::string ten = "0123456789";
  // A frame of 10 read with a 4-byte buffer comes as 4, 4 and 2.
  {
    auto [s, st] = upgraded({bytes("820A") + ten});
    auto [data, sizes] = read_steps(*s, 4);
    EXPECT_EQ(data, ten);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
  }
  // A masked server frame, unmasked across partial reads and inner pieces.
  {
    std::array<std::uint8_t, 4> key{0xA1, 0xB2, 0xC3, 0xD4};
    std::string masked;
    for (std::size_t i = 0; i < ten.size(); ++i) masked += static_cast<char>(ten[i] ^ key[i % 4]);
    auto [s, st] = upgraded({bytes("82") , bytes("8A A1B2"), bytes("C3D4") + masked.substr(0, 3), masked.substr(3)});
    auto [data, sizes] = read_steps(*s, 4);
    EXPECT_EQ(data, ten);
  }
  // Headers split anywhere, with 16- and 64-bit lengths.
  {
    std::string mid = random_bytes(300, 1), big = random_bytes(70000, 2);
    std::string wire = bytes("827E012C") + mid + bytes("827F0000000000011170") + big;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < wire.size(); at += 3) pieces.push_back(wire.substr(at, 3));
    auto [s, st] = upgraded(pieces);
    EXPECT_EQ(read_steps(*s, 1000).first, mid + big);
  }
}

TEST(WebSocket, ControlTextAndEmptyFramesAndClose) {
  // ping between two binary frames is skipped, a pong too, and no pong goes back; text,
  // continuation and empty frames deliver their bytes (or nothing); a close frame ends
  // the stream, and so does every later read.
  auto [s, st] = upgraded({bytes("8203") + "abc" + bytes("8904") + "ping" + bytes("8A00") + bytes("8100") +
                               bytes("0102") + "de" + bytes("8102") + "fg" + bytes("8802") + bytes("03E8") +
                               bytes("8203") + "zzz"});
  std::size_t request_size = st->written.size();
  auto [data, sizes] = read_steps(*s, 100);
  EXPECT_EQ(data, "abcdefg");
  EXPECT_EQ(st->written.size(), request_size);
  auto again = run(s->read_some(std::span<char>(std::array<char, 8>{}.data(), 8)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  // Writes still go out after the server's close.
  EXPECT_TRUE(run(s->write_all("x")));
  EXPECT_GT(st->written.size(), request_size);
}

TEST(WebSocket, EachWriteIsOneMaskedFrameInOneInnerWrite) {
  auto [s, st] = upgraded({});
  std::size_t request_size = st->written.size();
  std::size_t writes_before = st->writes.size();
  std::string payload = random_bytes(70000, 3);
  ASSERT_TRUE(run(s->write_all(payload)));
  ASSERT_TRUE(run(s->write_all("")));
  ASSERT_EQ(st->writes.size(), writes_before + 2);
  std::string frame = st->written.substr(request_size, st->writes[writes_before]);
  ASSERT_EQ(frame.size(), 14 + payload.size());
  EXPECT_EQ(hex(frame.substr(0, 10)), "82ff0000000000011170");
  std::string key = frame.substr(10, 4), unmasked;
  for (std::size_t i = 0; i < payload.size(); ++i) unmasked += static_cast<char>(frame[14 + i] ^ key[i % 4]);
  EXPECT_EQ(unmasked, payload);
  EXPECT_EQ(hex(st->written.substr(request_size + frame.size(), 2)), "8280");  // the empty frame
  // Shutdown goes straight to the stream below, without a close frame.
  std::size_t before = st->written.size();
  ASSERT_TRUE(run(s->shutdown_send()));
  EXPECT_TRUE(st->shut);
  EXPECT_EQ(st->written.size(), before);
}

}  // namespace
}  // namespace quorl::proxies::ws
