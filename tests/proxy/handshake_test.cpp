// The exact bytes and texts of the SOCKS5 and CONNECT exchanges, the answer head reader,
// the stream with leftover bytes and the VLESS answer, each against an inner stream that
// hands out scripted pieces; and the time limit that drops a stalled handshake.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/error.hpp>

#include "net/error_text.hpp"
#include "proxies/head.hpp"
#include "proxies/http_connect.hpp"
#include "proxies/prefixed.hpp"
#include "proxies/socks5.hpp"
#include "proxies/vless_stream.hpp"
#include "proxy_test_support.hpp"
#include "task/deadline.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;

// The list fills the first four bytes and the language zeroes the rest, so setting the last byte
// to 1 gives 2001:db8::1. The tests expect it as sixteen raw bytes in the SOCKS5 request and in
// brackets in the CONNECT text.
std::array<std::uint8_t, 16> v6_2001_db8_1() {
  std::array<std::uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8};
  a[15] = 1;
  return a;
}

// One scripted exchange. `sent` covers the whole conversation, so in a failing case it also shows
// how far the client got before it gave up.
struct SocksCase {
  std::string name;
  std::string username, password;
  Target target;
  std::vector<std::string> answers;  // the proxy's pieces
  std::string sent;                  // hex of everything the client wrote
  std::string error;                 // empty: success
};

// Runs each scripted proxy conversation through socks5_handshake and compares both what the client
// wrote and how it ended, so a change in the order of the steps shows up as well as a change in
// the bytes.
TEST(Socks5, ExactBytesAndTexts) {
  const std::string ok = "05000001" "7f000001" "0016";
  // The request for example.com: type 3 is a name, 0b its length of 11, then the letters and port
  // 22. Cases append it to whatever greeting and login come first.
  const std::string req11 = "050100030b" "6578616d706c652e636f6d" "0016";
  const Target example = Target::name("example.com");
  // The name's length travels in one byte, so 255 (ff) is the longest that fits. The 256-byte name
  // fails after the greeting, with no request written.
  const std::string long255(255, 'a'), long256(256, 'a');
  // The username decides the greeting: 050100 without one, 05020002 with one. A password alone is
  // not offered, and if the proxy asks for a login anyway, 010000 goes out: two zero lengths,
  // without the password. A login for u and p is 01, 01 75, 01 70. Bound addresses in a reply must
  // be consumed by type: 4 bytes for IPv4, 16 for IPv6, a length byte plus that many for a name,
  // each followed by a 2-byte port.
  std::vector<SocksCase> cases = {
      {"no login", "", "", example, {bytes("0500"), bytes(ok)}, "050100" + req11, ""},
      {"one-letter login", "u", "p", example, {bytes("0502"), bytes("0100"), bytes(ok)},
       "05020002" "01017501" "70" + req11, ""},
      {"login asked although not offered", "", "secret", example, {bytes("0502"), bytes("0100"), bytes(ok)},
       "050100" "010000" + req11, ""},
      {"auth answer's first byte not examined", "u", "p", example, {bytes("0502"), bytes("0500"), bytes(ok)},
       "05020002" "0101750170" + req11, ""},
      {"IPv4 target", "", "", Target::ipv4({10, 0, 0, 1}), {bytes("0500"), bytes(ok)}, "050100" "050100010a0000010016", ""},
      {"IPv6 target", "", "", Target::ipv6(v6_2001_db8_1()), {bytes("0500"), bytes(ok)},
       "050100" "05010004" "20010db8000000000000000000000001" "0016", ""},
      {"address literal as a name", "", "", Target::name("10.0.0.1"), {bytes("0500"), bytes(ok)},
       "050100" "0501000308" "31302e302e302e31" "0016", ""},
      {"name of 255 bytes", "", "", Target::name(long255), {bytes("0500"), bytes(ok)},
       "050100" "05010003ff" + hex(long255) + "0016", ""},
      {"name of 256 bytes", "", "", Target::name(long256), {bytes("0500")}, "050100",
       "Адрес «" + long256 + "» длиннее, чем позволяет SOCKS5"},
      {"bound name", "", "", example, {bytes("0500"), bytes("05000003"), bytes("03") + "abc" + bytes("0016")},
       "050100" + req11, ""},
      {"bound IPv6", "", "", example, {bytes("0500"), bytes("05000004") + std::string(18, '\0')}, "050100" + req11, ""},
      {"reply version not examined", "", "", example, {bytes("0500"), bytes("04000001") + std::string(6, '\0')},
       "050100" + req11, ""},
      {"not SOCKS5", "", "", example, {bytes("0400")}, "050100", "Сервер отвечает не по SOCKS5"},
      {"no acceptable method", "u", "p", example, {bytes("05FF")}, "05020002", "Прокси не принимает такой способ входа"},
      {"unknown method", "", "", example, {bytes("0501")}, "050100", "Прокси предлагает незнакомый способ входа: 1"},
      {"login refused", "u", "p", example, {bytes("0502"), bytes("0101")}, "05020002" "0101750170",
       "Прокси не принял логин или пароль"},
      {"login too long", std::string(256, 'u'), "p", example, {bytes("0502")}, "05020002",
       "Логин или пароль для прокси длиннее 255 знаков"},
      {"password too long", "u", std::string(256, 'p'), example, {bytes("0502")}, "05020002",
       "Логин или пароль для прокси длиннее 255 знаков"},
      {"unknown bound address type", "", "", example, {bytes("0500"), bytes("05000002")}, "050100" + req11,
       "Незнакомый вид адреса в ответе SOCKS5: 2"},
      {"ends early", "", "", example, {bytes("05")}, "050100", "early eof"},
      {"ends in the bound address", "", "", example, {bytes("0500"), bytes("05000001") + "ab"}, "050100" + req11,
       "early eof"},
  };
  // Codes 1 to 8 have texts of their own; 9 and 255 stand for the codes beyond them, which share
  // one general text.
  const std::vector<std::pair<int, std::string>> replies = {
      {1, "Прокси не смог выполнить запрос"},       {2, "Прокси запретил это соединение"},
      {3, "Сеть за прокси недоступна"},             {4, "Сервер за прокси недоступен"},
      {5, "Сервер за прокси отказал в соединении"}, {6, "Соединение через прокси не успело"},
      {7, "Прокси не водит такие соединения"},      {8, "Прокси не понял вид адреса"},
      {9, "Прокси отказал без объяснения"},         {255, "Прокси отказал без объяснения"},
  };
  // Each code is checked twice: straight through the text function, and as the outcome of a whole
  // handshake.
  for (const auto& [code, text] : replies) {
    EXPECT_EQ(socks5_reply_text(static_cast<std::uint8_t>(code)), text);
    // The scripted reply stops after its four fixed bytes, for example 05050001 for code 5, with
    // no bound address behind it. The refusal therefore has to be reported before the address is
    // read; otherwise the case would end in "early eof".
    cases.push_back({"reply " + std::to_string(code), "", "", example,
                     {bytes("0500"), bytes(fmt::format("05{:02x}0001", code))}, "050100" + req11, text});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream moves into the handshake, while `st` stays here to show what was written and
    // whether the stream has been let go.
    auto [inner, st] = memory_stream(c.answers);
    auto result = run(socks5_handshake(std::move(inner), c.username, Secret(c.password), c.target, 22));
    // The expected hex goes through bytes and back so that both sides are compared in the same
    // spelling.
    EXPECT_EQ(hex(st->written), hex(bytes(c.sent)));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_TRUE(st->dropped);  // the connection is closed on failure
    }
  }
}

// A proxy may send its reply and the target's first bytes in one piece. The handshake must stop
// after the ten bytes of the reply, or the start of the SSH banner would be lost to the caller.
TEST(Socks5, BytesAfterTheReplyBelongToTheTarget) {
  auto [inner, st] = memory_stream({bytes("0500"), bytes("050000017f0000010016") + "SSH-2.0-x"});
  auto stream = run(socks5_handshake(std::move(inner), "", Secret(), Target::name("h"), 22));
  ASSERT_TRUE(stream);
  EXPECT_EQ(run(read_all(**stream)).value(), "SSH-2.0-x");
}

TEST(HttpConnect, RequestTexts) {
  Secret none;
  // With an empty username there is no Proxy-Authorization line at all.
  EXPECT_EQ(connect_request(Target::name("example.com"), 22, "", none).value(),
            "CONNECT example.com:22 HTTP/1.1\r\nHost: example.com:22\r\nProxy-Connection: keep-alive\r\n\r\n");
  // An IPv6 target stands in brackets in both the request line and Host, to keep its colons apart
  // from the port's. The credentials are the Base64 of "user:pass".
  EXPECT_EQ(connect_request(Target::ipv6(v6_2001_db8_1()), 443, "user", Secret(std::string("pass"))).value(),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\nProxy-Authorization: Basic "
            "dXNlcjpwYXNz\r\nProxy-Connection: keep-alive\r\n\r\n");
  // Base64 is taken over the UTF-8 bytes: "u:" and four Cyrillic letters of two bytes each make 10
  // bytes, hence 16 characters ending in two padding signs.
  EXPECT_EQ(connect_request(Target::ipv4({10, 0, 0, 1}), 80, "u", Secret(std::string("ключ"))).value(),
            "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: 10.0.0.1:80\r\nProxy-Authorization: Basic "
            "dTrQutC70Y7Rhw==\r\nProxy-Connection: keep-alive\r\n\r\n");
}

// Covers which status lines count as success, how a refusal quotes the first line, and what
// becomes of bytes that arrive behind the head.
TEST(HttpConnect, AnswersAndLeftoverBytes) {
  struct Case {
    std::vector<std::string> answer;
    std::string error;     // empty: success
    std::string leftover;  // what the stream reads first on success
  };
  // Success depends on the status code and not on the words after it, so 204 passes; a doubled
  // space before 200 is refused. Bytes that are not UTF-8 are quoted as one replacement character
  // each. In the split answer the empty line ends inside the third piece: "ab" is left over from
  // it and "cd" comes from the inner stream. The last case has 17 + 65536 bytes without an empty
  // line, which is over the limit.
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 Connection established\r\n\r\n"}, "", ""},
      {{"HTTP/1.0 204 Whatever you like\r\nX: y\r\n\r\n"}, "", ""},
      {{"HTTP/1.1 200 OK\r\n\r\nSSH-2.0-OpenSSH"}, "", "SSH-2.0-OpenSSH"},
      {{"HTTP/1.1 200 OK\r\n", "\r", "\nab", "cd"}, "", "abcd"},
      {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "Прокси требует логин и пароль", ""},
      {{"HTTP/1.1 403 Forbidden\r\nServer: x\r\n\r\n"}, "Прокси отказал: «HTTP/1.1 403 Forbidden»", ""},
      {{"HTTP/1.1  200 OK\r\n\r\n"}, "Прокси отказал: «HTTP/1.1  200 OK»", ""},
      {{"HTTP/1.1\r\n\r\n"}, "Прокси отказал: «HTTP/1.1»", ""},
      {{"\r\n\r\n"}, "Прокси отказал: «»", ""},
      {{"HTTP/1.1 502 \xff\xfe\r\n\r\n"}, "Прокси отказал: «HTTP/1.1 502 \xEF\xBF\xBD\xEF\xBF\xBD»", ""},
      {{"HTTP/1.1 200 OK\r\n"}, "Программа оборвала запрос к прокси", ""},
      {{"HTTP/1.1 200 OK\r\n" + std::string(65536, 'h')}, "Заголовок запроса к прокси не кончается", ""},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, since one answer is over 64 KiB long.
    SCOPED_TRACE(c.answer.front().substr(0, 40));
    auto [inner, st] = memory_stream(c.answer);
    auto stream = run(http_connect(std::move(inner), "", Secret(), Target::name("example.com"), 22));
    EXPECT_EQ(st->written,
              "CONNECT example.com:22 HTTP/1.1\r\nHost: example.com:22\r\nProxy-Connection: keep-alive\r\n\r\n");
    // A refusal must also let go of the connection; there is no stream to read from, so the rest
    // of the loop is skipped.
    if (!c.error.empty()) {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().text(), c.error);
      EXPECT_TRUE(st->dropped);
      continue;
    }
    ASSERT_TRUE(stream) << stream.error().text();
    // Leftover bytes come out in the caller's buffer sizes, then the stream goes on.
    auto all = run(read_all(**stream, SIZE_MAX, 3));
    EXPECT_EQ(all.value(), c.leftover);
  }
}

// The target's name is copied into the request line and the Host header, so a line break in it
// would start a header of its own.
TEST(HttpConnect, TargetsThatWouldAddLinesAreRefusedBeforeSending) {
  // The name with the zero byte needs its length of 3 spelled out; built from the literal alone it
  // would end at "a".
  for (std::string name : std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3)}) {
    auto [inner, st] = memory_stream();
    auto stream = run(http_connect(std::move(inner), "", Secret(), Target::name(name), 22));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "Адрес цели содержит перевод строки или нулевой байт");
    // An empty record shows that the check comes before the first write, not after part of a
    // request has gone out.
    EXPECT_EQ(st->written, "");
  }
}

TEST(ReadHead, BoundsAndSplits) {
  // The limit: more than 65,536 bytes without the empty line fail; a head ending within
  // them is read, whatever piece sizes the stream uses.
  std::string head = "HTTP/1.1 200 OK\r\n" + std::string(65000, 'h');
  // The head is 17 + 65000 bytes, and 65021 with the two line ends that close it, so it fits the
  // limit. Those line ends are split between the second and third pieces, so a search of one piece
  // at a time would miss them.
  auto [inner, st] = memory_stream({head.substr(0, 700), head.substr(700) + "\r\n", "\r\nrest"});
  auto got = run(read_head(*inner));
  ASSERT_TRUE(got) << got.error().text();
  // The closing empty line belongs to neither part: it is absent from the text and from the
  // leftover.
  EXPECT_EQ(got->text, head);
  EXPECT_EQ(got->leftover, "rest");

  auto [quiet, st2] = memory_stream();
  // A failure of the stream itself comes through in its own words, unlike a stream that simply
  // ends before the head does.
  st2->error = "connection reset by peer";
  EXPECT_EQ(run(read_head(*quiet)).error().text(), "connection reset by peer");
}

TEST(Prefixed, LeftoverFirstThenTheStream) {
  // "head-" has five bytes and the reads take at most two, so the leftover runs out in the middle
  // of a buffer. No byte may be lost or repeated where the inner stream takes over.
  auto [inner, st] = memory_stream({"tail"});
  PrefixedStream s(std::move(inner), "head-");
  EXPECT_EQ(run(read_all(s, SIZE_MAX, 2)).value(), "head-tail");
  // The leftover concerns reading alone: writes and the shutdown go to the inner stream, and
  // "head-" must not turn up in what was written.
  EXPECT_TRUE(run(s.write_all("out")));
  EXPECT_EQ(st->written, "out");
  EXPECT_TRUE(run(s.shutdown_send()));
  EXPECT_TRUE(st->shut);
}

// Closing the sending half of a stream whose other side already went (the socket is no
// longer connected) is done; any other failure is passed on. What counts is the code the
// socket's error carries, not its words.
TEST(Prefixed, ShutdownOfAStreamNoLongerConnectedIsDone) {
  struct Case {
    std::string name;
    Error inner;
    std::string error;  // empty: done
  };
  const std::string not_connected = net::error_text(boost::asio::error::not_connected);
  // The third case has the text of the first but no code, so it must still come out as a failure;
  // comparing words would wrongly treat it as done.
  const std::vector<Case> cases = {
      {"not connected", net::error_of(boost::asio::error::not_connected), ""},
      {"broken pipe", net::error_of(boost::asio::error::broken_pipe),
       net::error_text(boost::asio::error::broken_pipe)},
      {"the same words without the code", Error(not_connected), not_connected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [inner, st] = memory_stream();
    st->shutdown_error = c.inner;
    PrefixedStream s(std::move(inner), "head-");
    auto done = run(s.shutdown_send());
    // Holds for the failing cases too: the inner stream is asked to shut down first, and its error
    // is judged afterwards.
    EXPECT_TRUE(st->shut);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().text();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error);
    }
  }
}

TEST(VlessAnswer, ReadByTheFirstRead) {
  struct Case {
    std::vector<std::string> pieces;
    std::string data;   // read after the answer
    std::string error;  // or
    std::optional<std::string> read_error = std::nullopt;  // once the pieces are out
  };
  // The answer is two bytes plus extra data: the first byte is not examined (01 passes), the
  // second is the length to skip. With 00 03 "abc" "data" the caller gets "data", however the
  // pieces are cut. An end or error before both bytes are in is reported as the server not
  // answering; one inside the extra data keeps its own text; an end right after the answer is an
  // ordinary empty stream.
  const std::vector<Case> cases = {
      {{bytes("0000") + "hello"}, "hello", ""},
      {{bytes("01"), bytes("00"), "hi"}, "hi", ""},
      {{bytes("0003") + "abc" + "data"}, "data", ""},
      {{bytes("0003") + "ab", "c", "data"}, "data", ""},
      {{bytes("00"), bytes("02"), "x", "y" "data"}, "data", ""},
      {{bytes("0002") + "xy", "data"}, "data", ""},
      {{bytes("0000")}, "", ""},
      {{}, "", "Сервер VLESS не ответил: early eof"},
      {{bytes("00")}, "", "Сервер VLESS не ответил: early eof"},
      {{bytes("0003") + "a"}, "", "early eof"},
      {{}, "", "Сервер VLESS не ответил: connection reset by peer", "connection reset by peer"},
      {{bytes("0002") + "x"}, "", "connection reset by peer", "connection reset by peer"},
  };
  // Reads as large as a relay's, and one byte at a time (smaller than the answer itself).
  for (std::size_t step : {std::size_t{65536}, std::size_t{1}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.pieces) + " step " + std::to_string(step));
      auto [inner, st] = memory_stream(c.pieces);
      st->error = c.read_error;
      // Wrapping the stream reads nothing yet, so a missing or broken answer appears as the error
      // of the read below and not here.
      auto s = vless::answered_stream(std::move(inner));
      auto got = run(read_all(*s, SIZE_MAX, step));
      if (c.error.empty()) {
        EXPECT_EQ(got.value(), c.data);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
      }
    }
  }
  // Writes go straight through before anything was read.
  auto [inner, st] = memory_stream();
  auto s = vless::answered_stream(std::move(inner));
  // The request has to go out before the answer is in; a write that waited for the answer would
  // get nowhere, since no pieces are scripted here.
  EXPECT_TRUE(run(s->write_all("request")));
  EXPECT_EQ(st->written, "request");
}

TEST(Deadline, AStalledHandshakeIsDroppedWhenTimeRunsOut) {
  auto [inner, st] = memory_stream({bytes("0500")});
  st->stall = true;  // the proxy never answers the CONNECT request
  auto started = std::chrono::steady_clock::now();
  auto done = run(task::with_deadline(socks5_handshake(std::move(inner), "", Secret(), Target::name("h"), 22),
                                      std::chrono::milliseconds(200)),
                  2);
  // An empty result means the time ran out, which is distinct from a handshake that finished with
  // an error of its own.
  EXPECT_FALSE(done.has_value());
  // Five seconds is a generous bound over the 200 ms limit, so a slow machine does not fail the
  // test but a handshake that ignores its deadline does.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // run() returns once nothing is left: the cancelled handshake has ended and let go of
  // its stream.
  EXPECT_TRUE(st->dropped);

  // The same handshake with its full answer must be left alone by the deadline.
  auto [fast, st2] = memory_stream({bytes("0500"), bytes("050000017f0000010016")});
  auto ok = run(task::with_deadline(socks5_handshake(std::move(fast), "", Secret(), Target::name("h"), 22),
                                    std::chrono::seconds(5)));
  // Two layers are checked: the outer one says that it finished in time, the inner one that the
  // handshake itself succeeded.
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
}

}  // namespace
}  // namespace quorl::proxies
