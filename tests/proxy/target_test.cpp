// Target texts, upstream labels, TLS server names and the built-in trust anchors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "proxies/target.hpp"
#include "proxies/tls.hpp"
#include "proxies/upstream.hpp"
#include "trust/anchors.hpp"

namespace quorl::proxies {
namespace {

TEST(Target, HostAndAuthorityTexts) {
  struct Case {
    // Spelled with hex case, leading zeros and zero groups as a user might type them; host and
    // authority below hold the one normal form they must all reach.
    std::string literal;  // parsed with ip_literal, or a name when it is none
    std::string host;
    std::string authority;  // with port 443
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "10.0.0.1", "10.0.0.1:443"},
      {"2001:db8::1", "2001:db8::1", "[2001:db8::1]:443"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1", "[2001:db8::1]:443"},
      {"::1", "::1", "[::1]:443"},
      {"::", "::", "[::]:443"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1", "[1:0:0:1::1]:443"},        // the longest run
      {"1:0:0:1:1:0:0:1", "1::1:1:0:0:1", "[1::1:1:0:0:1]:443"},    // the first of equal runs
      {"1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1", "[1:0:1:1:1:1:1:1]:443"},  // one zero group stays
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", "[::ffff:10.0.0.1]:443"},
      {"::102:304", "::102:304", "[::102:304]:443"},
      {"example.com", "example.com", "example.com:443"},
      {"10.0.0.256", "10.0.0.256", "10.0.0.256:443"},  // not an address: a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto target = Target::ip_literal(c.literal).value_or(Target::name(c.literal));
    EXPECT_EQ(host_of(target), c.host);
    EXPECT_EQ(authority_of(target, 443), c.authority);
  }
  // The host text does not tell the kinds apart: a name spelled like an address prints the same as
  // the address.
  EXPECT_EQ(host_of(Target::name("10.0.0.1")), "10.0.0.1");
  // Brackets belong to the authority form alone, so ip_literal takes only the bare address.
  EXPECT_EQ(Target::ip_literal("[::1]"), std::nullopt);
}

TEST(Upstream, Labels) {
  Upstream socks{Socks5{{"::1", "", Secret(), 1080}}};
  // Unlike authority_of, a label joins host and port without brackets, so an IPv6 label cannot be
  // split back reliably.
  EXPECT_EQ(label(socks), "::1:1080");
  Upstream http{Http{{"proxy.example", "u", Secret(std::string("p")), 3128}}};
  EXPECT_EQ(label(http), "proxy.example:3128");
  auto link = vless::parse("vless://id@[2001:db8::2]:443#Name");
  ASSERT_TRUE(link);
  EXPECT_EQ(label(Upstream{*link}), "2001:db8::2:443");
}

TEST(Tls, ServerNames) {
  for (std::string_view ok : {"example.com", "localhost", "a-b.c_d.example.", "xn--e1afmkfd.xn--p1ai", "127.0.0.1",
                              "::1", "2001:db8::1", "a.b1"})
    EXPECT_TRUE(valid_tls_server_name(ok)) << ok;
  for (std::string_view bad : {"", "bad name", "-a.com", "a-.com", "a..b", ".a", "1.2.3", "10.0.0.256", "[::1]",
                               "пример.рф", "a\rb", "host:443"})
    EXPECT_FALSE(valid_tls_server_name(bad)) << bad;
  // A DNS label holds at most 63 characters.
  EXPECT_TRUE(valid_tls_server_name(std::string(63, 'a') + ".com"));
  EXPECT_FALSE(valid_tls_server_name(std::string(64, 'a') + ".com"));
}

TEST(Tls, BuiltInAnchorsAreTheBundleOfTheBuild) {
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bundle = ss.str();
  std::size_t count = 0;
  // Searching on from at + 1 steps past the marker just found; from at itself the loop would never
  // end.
  for (auto at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++count;
  // An unreadable bundle leaves count at 0 and stops the test here, before the comparisons.
  ASSERT_GT(count, 100u);
  EXPECT_EQ(trust::builtin_anchor_pems().size(), count);
  EXPECT_EQ(trust::Anchors::builtin().size(), count);
  auto again = trust::Anchors::from_pem(trust::builtin_anchor_bundle());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), count);
  // Equal addresses mean that builtin() hands out one shared object, not a fresh parse per call.
  EXPECT_EQ(&trust::Anchors::builtin(), &trust::Anchors::builtin());
  EXPECT_EQ(trust::Anchors::from_pem("no certificates here").error().text(),
            "В наборе корневых сертификатов нет ни одного сертификата");
}

}  // namespace
}  // namespace quorl::proxies
