// The sync-server address rules: what the user types becomes the base address every
// route is appended to, a pasted invitation gives its word, a status gives its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault/address.hpp"

namespace quorl::vault {
namespace {

// Folds success and refusal into one string so that a single table holds both; the "ERR " prefix
// keeps a refusal from passing as an address.
std::string outcome(const Result<std::string>& r) { return r ? *r : "ERR " + r.error().text(); }

// The base keeps scheme, host and port; login, path, query and fragment go. A missing scheme
// becomes https. A port is dropped only when it is the default of its own scheme: 80 goes under
// http, while 443 under http stays. Hosts come out in canonical form, so 0x7f.1 reads as
// hexadecimal 127 followed by a last part that fills the other three bytes, giving 127.0.0.1.
TEST(Normalize, TypedAddressesGiveTheBaseOrTheirRefusal) {
  struct Case {
    std::string typed;
    std::string want;
  };
  const std::vector<Case> cases{
      {"  192.0.2.10/// ", "https://192.0.2.10"},
      {"\u00a0192.0.2.10\u3000", "https://192.0.2.10"},
      {"Sync.EXAMPLE.org", "https://sync.example.org"},
      {"http://192.0.2.10:8080/panel/?x=1#top", "http://192.0.2.10:8080"},
      {"https://192.0.2.10:443/", "https://192.0.2.10"},
      {"http://192.0.2.10:80", "http://192.0.2.10"},
      {"http://192.0.2.10:443", "http://192.0.2.10:443"},
      {"192.0.2.10:8443", "https://192.0.2.10:8443"},
      {"HTTPS://user:pw@Host.example:8443/x", "https://host.example:8443"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"", "ERR Пустой адрес"},
      {"   ", "ERR Пустой адрес"},
      {"///", "ERR Пустой адрес"},
      {"ftp://192.0.2.10", "ERR Поддерживаются только http и https"},
      {"https://192.0.2.10:65536", "ERR непонятный адрес: invalid port number: out of range"},
      {"https://192.0.2.10:8x", "ERR непонятный адрес: invalid port number"},
      {"https://:8443", "ERR непонятный адрес: empty host"},
      {"https://1.2.3.256", "ERR непонятный адрес: invalid IPv4 address: part out of range"},
      {"https://a b.example", "ERR непонятный адрес: invalid host: forbidden code point"},
      {"https://xn--a.example", "ERR непонятный адрес: invalid international domain name"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(normalize(c.typed)), c.want) << "typed: " << c.typed;
}

// Position in the query decides, not a ranking of the names: token wins over join when it comes
// first, and join wins over secret the same way. Names match whole and case-sensitively, so
// "Secret" and "secrets" give no word.
TEST(Invite, TheFirstInvitationNameOfTheQueryGivesTheWord) {
  struct Case {
    std::string pasted;
    std::string base;
    std::string word;
  };
  // The value is form-decoded before it is trimmed: "a+b%21" becomes "a b!", and "%20w%20" loses
  // its decoded spaces to leave "w". A byte that is not UTF-8 turns into U+FFFD instead of failing
  // the invitation. Without a scheme the base still normalises, but the word stays empty.
  const std::vector<Case> cases{
      {"https://192.0.2.10/?join=abc&secret=xyz", "https://192.0.2.10", "abc"},
      {"https://192.0.2.10/?token=t1&join=abc", "https://192.0.2.10", "t1"},
      {"https://192.0.2.10/?secret=a+b%21", "https://192.0.2.10", "a b!"},
      {"https://192.0.2.10/?x=1&&secret=%20w%20#frag", "https://192.0.2.10", "w"},
      {"https://192.0.2.10/?secret", "https://192.0.2.10", ""},
      {"192.0.2.10/?secret=abc", "https://192.0.2.10", ""},
      {"https://192.0.2.10/?Secret=abc", "https://192.0.2.10", ""},
      {"https://192.0.2.10/?secrets=abc", "https://192.0.2.10", ""},
      {"https://192.0.2.10/?secret=%FF", "https://192.0.2.10", "\uFFFD"},
      {"  http://127.0.0.1:9/x?join=J  ", "http://127.0.0.1:9", "J"},
  };
  for (const auto& c : cases) {
    auto r = invite(c.pasted);
    // Stops the test on a failure, since the lines below dereference the result.
    ASSERT_TRUE(r) << c.pasted << ": " << r.error().text();
    EXPECT_EQ(r->base, c.base) << c.pasted;
    EXPECT_EQ(r->word, c.word) << c.pasted;
  }
  // The word does not rescue an address that does not normalise.
  auto bad = invite("ftp://192.0.2.10/?secret=abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Поддерживаются только http и https");
}

// 401 and 404 have wording of their own; the other codes here show the number with its standard
// reason phrase. 599 has none, so a placeholder stands in its place.
TEST(Explain, StatusesGiveTheirMessages) {
  EXPECT_EQ(explain(401), "Сервер не принял вход — войдите заново");
  EXPECT_EQ(explain(404), "На этом адресе нет сервера Orvanel");
  EXPECT_EQ(explain(500), "Сервер обмена ответил 500 Internal Server Error");
  EXPECT_EQ(explain(413), "Сервер обмена ответил 413 Payload Too Large");
  EXPECT_EQ(explain(599), "Сервер обмена ответил 599 <unknown status code>");
}

TEST(PrivateLink, PlainHttpOnlyToThisMachine) {
  EXPECT_TRUE(is_private_link("https://192.0.2.10"));
  EXPECT_TRUE(is_private_link("http://127.0.0.1:8080"));
  EXPECT_TRUE(is_private_link("http://127.3.4.5"));
  EXPECT_TRUE(is_private_link("http://localhost:9"));
  EXPECT_TRUE(is_private_link("http://[::1]:9"));
  EXPECT_FALSE(is_private_link("http://192.0.2.10"));
  EXPECT_FALSE(is_private_link("http://128.0.0.1"));
  EXPECT_FALSE(is_private_link("http://localhost.example"));
}

}  // namespace
}  // namespace quorl::vault
