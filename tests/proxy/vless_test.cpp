// VLESS links to fields or exact error texts, the text helpers, the user id and the
// request header's bytes.
#include <gtest/gtest.h>

#include "proxies/vless.hpp"
#include "proxy_test_support.hpp"

namespace quorl::proxies::vless {
namespace {

using testing::bytes;
using testing::hex;

// Runs the VLESS helpers on fixed inputs and compares whole results: link text against parsed
// fields or an exact error text, percent-decoding and query splitting on their own, then the user
// id as bytes, and last the request header built from those bytes, a target and a port. Tables
// walked by loops and direct checks do the work, and no test leaves state for another. Link
// parsing keeps the user id as text, which is why `id` is enough there; the 32-digit rule belongs
// to the byte conversion, whose result the header test feeds to `request`.
constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Rows fill this by position, so swapping two of the four strings still compiles and silently
// changes what each row expects.
struct Fields {
  std::string name, server, uuid, sni;
  std::optional<WsTransport> ws;
  std::uint16_t port;
  bool tls;
};

struct LinkCase {
  std::string link;
  // Empty means the link must be refused, and only then is `error` compared; rows that parse leave
  // `error` blank.
  std::optional<Fields> fields;  // or
  std::string error;
};

// Query values are decoded but keys are not: `s%65curity=reality` is an unknown key and is
// ignored. The user id also stays raw (`%41`), while the name after `#` is decoded and falls back
// to the server when absent.
TEST(VlessLink, ReadsFieldsOrRefusesWithExactText) {
  const std::string reality =
      "Ссылки с «security=reality» Orvanel не поднимает: этот вид маскировки требует подделывать приветствие "
      "чужого браузера, а встроенный TLS так не умеет.";
  // Rows fix precedence too. The first of repeated keys wins, so `security=tls&security=reality`
  // gives TLS. With `host=cdn` alone, `cdn` fills both `sni` and the WebSocket Host; adding
  // `sni=s` changes only the former. Without `host`, the WebSocket Host is the server but `sni`
  // stays empty, and an empty `host=` is kept as empty. Security is judged before transport:
  // `security=xtls&type=grpc` complains about `xtls`. Ports run from 0 to 65535.
  const std::vector<LinkCase> cases = {
      {" \tvless://id@example.com:443?security=tls#Home\r\n", Fields{"Home", "example.com", "id", "", {}, 443, true}, ""},
      {"vless://id@h:1", Fields{"h", "h", "id", "", {}, 1, false}, ""},
      {"vless://id@h:1#%D0%9F", Fields{"П", "h", "id", "", {}, 1, false}, ""},
      {"vless://id@[2001:db8::1]:443", Fields{"2001:db8::1", "2001:db8::1", "id", "", {}, 443, false}, ""},
      {"vless://id@2001:db8::1:443", Fields{"2001:db8::1", "2001:db8::1", "id", "", {}, 443, false}, ""},
      {"vless://id@[::1]443", Fields{"::1", "::1", "id", "", {}, 443, false}, ""},
      {"vless://id@h:65535", Fields{"h", "h", "id", "", {}, 65535, false}, ""},
      {"vless://id@h:+443", Fields{"h", "h", "id", "", {}, 443, false}, ""},
      {"vless://id@h:0", Fields{"h", "h", "id", "", {}, 0, false}, ""},
      {"vless://id@h:1?security=", Fields{"h", "h", "id", "", {}, 1, false}, ""},
      {"vless://id@h:1?security=none&type=tcp&host=cdn", Fields{"h", "h", "id", "cdn", {}, 1, false}, ""},
      {"vless://id@h:1?type=ws", Fields{"h", "h", "id", "", WsTransport{"/", "h"}, 1, false}, ""},
      {"vless://id@h:1?type=ws&path=", Fields{"h", "h", "id", "", WsTransport{"/", "h"}, 1, false}, ""},
      {"vless://id@h:1?type=ws&path=ws", Fields{"h", "h", "id", "", WsTransport{"/ws", "h"}, 1, false}, ""},
      {"vless://id@h:1?type=ws&path=%2Fws", Fields{"h", "h", "id", "", WsTransport{"/ws", "h"}, 1, false}, ""},
      {"vless://id@h:1?type=ws&host=cdn", Fields{"h", "h", "id", "cdn", WsTransport{"/", "cdn"}, 1, false}, ""},
      {"vless://id@h:1?type=ws&host=", Fields{"h", "h", "id", "", WsTransport{"/", ""}, 1, false}, ""},
      {"vless://id@h:1?type=ws&host=cdn&sni=s&security=tls",
       Fields{"h", "h", "id", "s", WsTransport{"/", "cdn"}, 1, true}, ""},
      {"vless://id@h:1?&&security=tls&&flag&", Fields{"h", "h", "id", "", {}, 1, true}, ""},
      {"vless://id@h:1?s%65curity=reality", Fields{"h", "h", "id", "", {}, 1, false}, ""},
      {"vless://id@h:1?security=tls&security=reality", Fields{"h", "h", "id", "", {}, 1, true}, ""},
      {"vless://%41@h:1", Fields{"h", "h", "%41", "", {}, 1, false}, ""},
      {"VLESS://id@h:1", {}, "Ссылка должна начинаться с «vless://»"},
      {"vless:/id@h:1", {}, "Ссылка должна начинаться с «vless://»"},
      {"vless://h:1", {}, "В ссылке нет разделителя «@» — после него идёт адрес сервера"},
      {"vless://@h:1", {}, "В ссылке нет идентификатора пользователя"},
      {"vless://id@[::1:443", {}, "В адресе не закрыта скобка: «[::1:443»"},
      {"vless://id@host", {}, "В адресе «host» не указан порт"},
      {"vless://id@:443", {}, "В ссылке не указан адрес сервера"},
      {"vless://id@[]:443", {}, "В ссылке не указан адрес сервера"},
      {"vless://id@h:443/?type=ws", {}, "«443/» не похоже на номер порта"},
      {"vless://id@h:65536", {}, "«65536» не похоже на номер порта"},
      {"vless://id@h:-1", {}, "«-1» не похоже на номер порта"},
      {"vless://id@h:", {}, "«» не похоже на номер порта"},
      {"vless://id@h:99999999999999999999", {}, "«99999999999999999999» не похоже на номер порта"},
      {"vless://id@h:1?security=reality", {}, reality},
      {"vless://id@h:1?security=TLS", {}, "Незнакомая защита в ссылке: «TLS»"},
      {"vless://id@h:1?security=xtls&type=grpc", {}, "Незнакомая защита в ссылке: «xtls»"},
      {"vless://id@h:1?type=grpc", {}, "Orvanel водит VLESS по обычному TCP и по WebSocket, а в ссылке «type=grpc»"},
      // Percent-decoding must not let a link add lines to the upgrade request.
      {"vless://id@h:1?type=ws&path=/a%0D%0AX-Evil:%201", {}, "«path» в ссылке содержит перевод строки или нулевой байт"},
      {"vless://id@h:1?type=ws&host=a%0Ab", {}, "«host» в ссылке содержит перевод строки или нулевой байт"},
      {"vless://id@h:1?sni=a%00b", {}, "«sni» в ссылке содержит перевод строки или нулевой байт"},
      {std::string("vless://id@a\rb:1"), {}, "Адрес сервера в ссылке содержит перевод строки или нулевой байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto link = parse(c.link);
    if (!c.fields) {
      // The assertion ends the test on an unexpected success, so `error()` below is read only from
      // a failed result.
      ASSERT_FALSE(link.has_value());
      EXPECT_EQ(link.error().text(), c.error);
      continue;
    }
    // The streamed error text is evaluated only when the assertion fails, which is the one case
    // where there is an error to read.
    ASSERT_TRUE(link.has_value()) << link.error().text();
    EXPECT_EQ(link->name, c.fields->name);
    EXPECT_EQ(link->server, c.fields->server);
    EXPECT_EQ(link->uuid.view(), c.fields->uuid);
    EXPECT_EQ(link->sni, c.fields->sni);
    // Comparing the optionals checks at once whether WebSocket is used and, if so, its path and
    // Host.
    EXPECT_EQ(link->ws, c.fields->ws);
    EXPECT_EQ(link->port, c.fields->port);
    EXPECT_EQ(link->tls, c.fields->tls);
  }
}

// A `%` without two hex digits after it is copied, and scanning resumes at the very next
// character: in `%%41` the first `%` stays and `%41` becomes `A`. `+` does not turn into a space.
// A decoded byte that is not valid UTF-8, such as FF, becomes U+FFFD, the bytes EF BF BD.
TEST(VlessLink, PercentDecodingKeepsWhatIsNotAnEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%4", "%4"}, {"%zz", "%zz"}, {"a%", "a%"}, {"%2B", "+"}, {"%2b", "+"}, {"a+b", "a+b"},
      {"%D0%9F%d0%b8", "Пи"}, {"%FF", "\xEF\xBF\xBD"}, {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// Both `a` pairs survive in link order, a bare `flag` gets an empty value, and the key `k%65y`
// stays undecoded while `%20x` becomes a space and `x`.
TEST(VlessLink, QueryPairsKeepOrderAndSkipEmptyItems) {
  auto pairs = query_pairs("&&a=1&flag&b=%20x&a=2&&k%65y=v&");
  std::vector<QueryPair> expected = {{"a", "1"}, {"flag", ""}, {"b", " x"}, {"a", "2"}, {"k%65y", "v"}};
  EXPECT_EQ(pairs, expected);
  // Only the first `=` splits, so the value may itself contain one.
  EXPECT_EQ(query_pair("x=a=b"), (QueryPair{"x", "a=b"}));
}

// Hyphens are dropped wherever they stand, even doubled or at the ends, and letter case does not
// matter.
TEST(VlessLink, UserIdBytes) {
  auto plain = uuid_bytes("b831381d63244d53ad4f8cda48b30811");
  ASSERT_TRUE(plain);
  EXPECT_EQ(hex(std::string(plain->begin(), plain->end())), "b831381d63244d53ad4f8cda48b30811");
  for (std::string_view same : {"B831381D-6324-4D53-AD4F-8CDA48B30811", "-b8-31381d6324-4d53ad4f8cda48b30811--",
                                "b831381D6324-4d53-AD4F8cda48b30811"}) {
    auto b = uuid_bytes(same);
    ASSERT_TRUE(b) << same;
    EXPECT_EQ(*b, *plain) << same;
  }
  // A space is refused, not skipped like a hyphen, although 32 good digits surround it.
  EXPECT_EQ(uuid_bytes("b831381d 63244d53ad4f8cda48b30811").error().text(), "В идентификаторе пользователя лишний знак");
  EXPECT_EQ(uuid_bytes("g831381d63244d53ad4f8cda48b30811").error().text(), "В идентификаторе пользователя лишний знак");
  // 31 digits here and 33 below: the count must be exact, with neither padding nor cutting.
  EXPECT_EQ(uuid_bytes("b831381d63244d53ad4f8cda48b3081").error().text(),
            "Идентификатор пользователя должен быть из 32 знаков");
  EXPECT_EQ(uuid_bytes("b831381d63244d53ad4f8cda48b308112").error().text(),
            "Идентификатор пользователя должен быть из 32 знаков");
  // Three digits come back without a complaint, so the length rule is not applied in `uuid_hex`.
  EXPECT_EQ(uuid_hex("a-F0")->size(), 3u);
}

// The port goes high byte first: 443 is `01BB`. The byte after it tells the address form: 01 for
// IPv4, 02 for a name preceded by its length, 03 for IPv6.
TEST(VlessHeader, GoldenBytes) {
  auto id = *uuid_bytes(kId);
  const std::string id_hex = "b831381d63244d53ad4f8cda48b30811";
  struct Case {
    Target target;
    std::uint16_t port;
    std::string expected;
  };
  // Unlisted elements are zero, so setting the last one to 1 gives 2001:db8::1.
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  const std::vector<Case> cases = {
      {Target::ipv4({10, 0, 0, 1}), 443, "00" + id_hex + "00 01 01BB 01 0A000001"},
      {Target::name("example.com"), 22, "00" + id_hex + "00 01 0016 02 0B 6578616d706c652e636f6d"},
      // A name that happens to be an address literal still goes as a name.
      {Target::name("10.0.0.1"), 80, "00" + id_hex + "00 01 0050 02 08 31302e302e302e31"},
      {Target::ipv6(v6), 8443, "00" + id_hex + "00 01 20FB 03 20010db8000000000000000000000001"},
  };
  for (const auto& c : cases) {
    auto header = request(id, c.target, c.port);
    ASSERT_TRUE(header);
    // The expected text mixes spaces and letter cases; turning it into bytes and printing both
    // sides with one helper removes those differences.
    EXPECT_EQ(hex(*header), hex(bytes(c.expected)));
  }
  // 22 bytes precede the address: 1 + 16 for the id + 2 + 2 for the port + 1 for the address form.
  // IPv4 adds 4, IPv6 adds 16, and a 255-byte name adds its length byte too, giving 278.
  EXPECT_EQ(request(id, Target::ipv4({10, 0, 0, 1}), 443)->size(), 26u);
  EXPECT_EQ(request(id, Target::ipv6(v6), 443)->size(), 38u);
  EXPECT_EQ(request(id, Target::name(std::string(255, 'a')), 443)->size(), 278u);
  // 256 no longer fits the single length byte, so the name is refused rather than cut.
  auto long_name = std::string(256, 'a');
  EXPECT_EQ(request(id, Target::name(long_name), 443).error().text(),
            "Адрес «" + long_name + "» длиннее, чем позволяет VLESS");
}

}  // namespace
}  // namespace quorl::proxies::vless
