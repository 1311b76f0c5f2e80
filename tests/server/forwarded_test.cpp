// Which client a request from a trusted reverse proxy carries: only what the trusted
// proxies themselves added is believed, so a client cannot name another address.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http.hpp"

namespace quorl::server {
namespace {

TEST(ForwardedClient, IsTheRightmostAddressNoTrustedProxyAdded) {
  const std::vector<asio::ip::address> trusted{asio::ip::make_address("127.0.0.1"), asio::ip::make_address("10.0.0.2")};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> client;  // as address_key gives it; none: the proxy itself
  };
  const std::vector<Case> cases{
      {"no header: the proxy itself", {}, std::nullopt},
      {"one address", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"what the client sent is left of the proxy's entry",
       {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}}, "203.0.113.7"},
      {"trusted proxies in the chain are walked past",
       {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7, 10.0.0.2"}}, "203.0.113.7"},
      {"several headers read as one list",
       {{"X-Forwarded-For", "198.51.100.1"}, {"x-forwarded-for", "203.0.113.8"}}, "203.0.113.8"},
      {"ports and brackets", {{"X-Forwarded-For", "[2001:db8:1:2::5]:4711, 203.0.113.9:80"}}, "203.0.113.9"},
      {"IPv6 grouped by /64", {{"X-Forwarded-For", "2001:db8:1:2:aaaa::5"}}, "2001:db8:1:2::/64"},
      {"blank entries skipped", {{"X-Forwarded-For", "203.0.113.7, ,"}}, "203.0.113.7"},
      {"every entry a trusted proxy: the proxy itself", {{"X-Forwarded-For", "10.0.0.2, 127.0.0.1"}}, std::nullopt},
      {"garbage where the client should be: the proxy itself", {{"X-Forwarded-For", "198.51.100.1, unknown"}},
       std::nullopt},
      {"X-Real-IP without X-Forwarded-For", {{"X-Real-IP", "203.0.113.10"}}, "203.0.113.10"},
      {"X-Forwarded-For wins over X-Real-IP",
       {{"X-Real-IP", "203.0.113.10"}, {"X-Forwarded-For", "203.0.113.11"}}, "203.0.113.11"},
      {"X-Real-IP naming a trusted proxy", {{"X-Real-IP", "127.0.0.1"}}, std::nullopt},
      {"IPv4 mapped into IPv6 is the IPv4 address", {{"X-Forwarded-For", "::ffff:203.0.113.12"}}, "203.0.113.12"},
  };
  for (const auto& c : cases) {
    http::fields head;
    // insert keeps an earlier field of the same name, where set would replace it; the case with
    // several headers needs both, and field names match whatever their letter case.
    for (const auto& [name, value] : c.headers) head.insert(name, value);
    const auto client = forwarded_client(head, trusted);
    // Checked first so that both optionals are known to agree before either is dereferenced below.
    ASSERT_EQ(client.has_value(), c.client.has_value()) << c.what;
    if (client) EXPECT_EQ(address_key(*client), *c.client) << c.what;
  }
}

}  // namespace
}  // namespace quorl::server
