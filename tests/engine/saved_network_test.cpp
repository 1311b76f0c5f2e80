// Saved network settings: reading their stored config and secrets, and what the tunnel
// and the system make of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/tunnel/params.hpp"
#include "engine/vpn/params.hpp"
#include "json/json.hpp"

namespace quorl::engine {
namespace {

using namespace tunnel;
using namespace vpn;

// Bad JSON fails the calling test but does not stop it: ASSERT macros need a void function, so
// this uses EXPECT and hands back a default value for the test to go on with.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The three proxy entries without the enclosing braces, so a test can put other keys before or
// after them. Only socks is on, with server s and port 1080.
const std::string kEntries = R"("http":{"on":false},"https":{"on":false},"socks":{"on":true,"server":"s","port":1080})";

// One stored config that must be refused. The error is compared as a whole text, so any prefix or
// name added to it counts as a failure.
struct ProxyCase {
  std::string config;
  std::string error;  // bare reason: the value comes from the store, not the request
};

// Parameterised so that each refused config runs and fails as a test of its own.
class SavedProxyTest : public ::testing::TestWithParam<ProxyCase> {};

// The ASSERT comes first so that error() is asked for only after the read is known to have failed.
TEST_P(SavedProxyTest, RefusesWithTheBareReason) {
  auto r = read_saved_proxy(parse(GetParam().config));
  ASSERT_FALSE(r.has_value()) << GetParam().config;
  EXPECT_EQ(r.error().text(), GetParam().error) << GetParam().config;
}

// The cases also fix the order of reading. With both service and http null, the error is about a
// string, so service is looked at first. A null read directly is called null, while one inside the
// proxy keys is called a unit value. Leaving out socks is an error, though a config without
// service or bypass is accepted further down. Port 70000 is refused because a u16 ends at 65535.
INSTANTIATE_TEST_SUITE_P(
    Config, SavedProxyTest,
    ::testing::Values(
        ProxyCase{R"({"service":"Wi-Fi","http":{"on":false},"https":{"on":false}})", "missing field `socks`"},
        ProxyCase{"null", "invalid type: null, expected struct SavedProxy"},
        // object form only
        ProxyCase{R"(["Wi-Fi",{"on":false},{"on":false},{"on":false}])", "invalid type: sequence, expected struct SavedProxy"},
        // the proxy keys are set apart before they are read: a null there is a unit value
        ProxyCase{R"({"http":null,"https":{"on":false},"socks":{"on":false}})", "invalid type: unit value, expected struct Entry"},
        ProxyCase{R"({"http":{"on":null},"https":{"on":false},"socks":{"on":false}})",
                  "invalid type: unit value, expected a boolean"},
        ProxyCase{"{" + kEntries + R"(,"bypass":null})", "invalid type: unit value, expected a sequence"},
        // `service` is read directly, before the proxy keys
        ProxyCase{R"({"service":null,"http":null})", "invalid type: null, expected a string"},
        ProxyCase{R"({"http":{"on":true,"port":70000},"https":{"on":false},"socks":{"on":false}})",
                  "invalid value: integer `70000`, expected u16"}));

// The service name and the entries are keys of one object, and a key the reader does not know,
// here note with an array in it, is passed over without an error.
TEST(SavedProxy, ReadsServiceAndEntriesSideBySide) {
  // The first piece ends in a comma and the last begins with one, so the shared entries sit
  // between note and bypass as valid JSON.
  auto r = read_saved_proxy(parse(R"({"service":"Wi-Fi","note":[1],)" + kEntries + R"(,"bypass":["*.local"]})"));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->service, "Wi-Fi");
  EXPECT_FALSE(r->config.http.on);
  EXPECT_TRUE(r->config.socks.on);
  EXPECT_EQ(r->config.socks.server, "s");
  EXPECT_EQ(r->config.socks.port, 1080);
  EXPECT_EQ(r->config.bypass, std::vector<std::string>{"*.local"});

  // Only the three entries are required: without service and bypass the read still succeeds and
  // gives an empty name and an empty list.
  auto bare = read_saved_proxy(parse("{" + kEntries + "}"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->service, "");
  EXPECT_TRUE(bare->config.bypass.empty());
}

// These readers return plain values with no error to check, so secrets of the wrong shape come out
// empty instead of failing the caller.
TEST(SavedSecrets, UnreadableSecretsReadAsDefaults) {
  struct Row {
    const char* secrets;
    const char* http;
    const char* https;
    const char* socks;
  };
  // An array is read by position as http, https, socks, and needs no names. Four items are one too
  // many, and then nothing is kept: a, b and c are dropped along with d. A missing key is milder
  // and blanks only its own field, as https in the first row.
  for (const Row& row : {Row{R"({"http":"a","socks":"c"})", "a", "", "c"}, Row{R"(["a","b","c"])", "a", "b", "c"},
                         Row{"{}", "", "", ""}, Row{R"("a json text")", "", "", ""}, Row{R"({"http":5})", "", "", ""},
                         Row{R"(["a","b","c","d"])", "", "", ""}, Row{"null", "", "", ""}}) {
    const SavedProxySecrets s = saved_proxy_secrets(parse(row.secrets));
    EXPECT_EQ(s.http.view(), row.http) << row.secrets;
    EXPECT_EQ(s.https.view(), row.https) << row.secrets;
    EXPECT_EQ(s.socks.view(), row.socks) << row.secrets;
  }
  // The same leniency for a VLESS link: a number in its place reads as an empty link. The
  // complaint comes later, from vless_link, which refuses an empty one.
  EXPECT_EQ(saved_vless_secrets(parse(R"({"link":"vless://x"})")).link.view(), "vless://x");
  EXPECT_EQ(saved_vless_secrets(parse(R"({"link":5})")).link.view(), "");
  EXPECT_EQ(saved_vless_secrets(parse("{}")).link.view(), "");
}

// Two steps share the work. read_saved_exit checks only the shape, so a config without hostId
// passes it; exit_host then refuses a blank id and names the network in its message.
TEST(SavedExit, BlankHostIsRefusedOthersTakenUntrimmed) {
  struct Row {
    const char* config;
    const char* host;  // null: refused
  };
  // U+3000, the ideographic space, counts as blank too, so the check goes beyond ASCII spaces.
  // Blankness is only tested, never applied as a trim: " h1 " keeps both its spaces. The array
  // form is accepted here, unlike for a saved proxy.
  for (const Row& row : {Row{"{}", nullptr}, Row{R"({"hostId":"  "})", nullptr}, Row{R"({"hostId":"\u3000"})", nullptr},
                         Row{R"(["h1"])", "h1"}, Row{R"({"hostId":" h1 "})", " h1 "}}) {
    // The read has to succeed even in rows that end in a refusal, which pins the refusal on
    // exit_host.
    auto exit = read_saved_exit(parse(row.config));
    ASSERT_TRUE(exit.has_value()) << row.config;
    auto host = exit_host("Дом", *exit);
    if (row.host) {
      ASSERT_TRUE(host.has_value()) << row.config;
      EXPECT_EQ(*host, row.host);
    } else {
      ASSERT_FALSE(host.has_value()) << row.config;
      EXPECT_EQ(host.error().text(), "У «Дом» не выбрано устройство, через которое выходить");
    }
  }
  // A wrong type is already caught by the read, whose message is the bare reason without the
  // network's name.
  auto bad = read_saved_exit(parse(R"({"hostId":1})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "invalid type: integer `1`, expected a string");
}

// The link is tested for being empty, not blank. Two spaces pass and come back unchanged, where
// the same text as an exit's hostId is refused.
TEST(SavedVless, OnlyAnEmptyLinkIsMissing) {
  auto missing = vless_link("v", saved_vless_secrets(parse("{}")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "У «v» не сохранена ссылка — заведите её заново");
  auto blanks = vless_link("v", saved_vless_secrets(parse(R"({"link":"  "})")));
  ASSERT_TRUE(blanks.has_value());
  EXPECT_EQ(blanks->view(), "  ");
}

// A password already in the config does not survive: each entry's password is overwritten from the
// secrets, even when the secret is empty.
TEST(SavedProxy, EntriesTakeThePasswordOfTheirOwnKind) {
  model::system_proxy::Config config;
  config.http.password = Secret(std::string_view("stale"));
  // The secrets have no http key, so their http password is empty, and that empty text replaces
  // "stale".
  const model::system_proxy::Config out = with_saved_passwords(config, saved_proxy_secrets(parse(R"({"https":"b","socks":"c"})")));
  EXPECT_EQ(out.http.password.view(), "");
  EXPECT_EQ(out.https.password.view(), "b");
  EXPECT_EQ(out.socks.password.view(), "c");
}

// The two gates refuse different kinds. A system VPN can be applied but not run as a tunnel, VLESS
// and an exit the other way round, and only a proxy passes both.
TEST(SavedKinds, TunnelAndApplyRefuseTheKindsTheyCannotRun) {
  struct Row {
    model::NetKind kind;
    const char* tunnel;  // empty: accepted
    const char* apply;
  };
  const Row rows[] = {
      {model::NetKind::Vpn, "«Офис» — системный VPN: он поднимается целиком, а не туннелем", ""},
      {model::NetKind::Proxy, "", ""},
      {model::NetKind::Vless, "",
       "«Офис» включается кнопкой, а не записью в систему: сервер VLESS система настраивать не умеет"},
      {model::NetKind::Exit, "",
       "«Офис» включается кнопкой: выход через свою машину держит ядро, системе о нём знать нечего"},
  };
  for (const Row& row : rows) {
    const Status t = tunnel_accepts(row.kind, "Офис");
    const Status a = net_apply_accepts(row.kind, "Офис");
    // An accepted kind is turned into an empty text, so one comparison covers both acceptance and
    // the exact wording of a refusal.
    EXPECT_EQ(t ? "" : t.error().text(), row.tunnel) << model::text(row.kind);
    EXPECT_EQ(a ? "" : a.error().text(), row.apply) << model::text(row.kind);
  }
}

// Entries are tried in the order socks, https, http, and the first one switched on is used. Its
// server is trimmed, and a blank server or a missing port is an error instead of a reason to try
// the next entry.
TEST(SavedProxy, UpstreamIsTheFirstEntryOnFromSocks) {
  struct Row {
    const char* config;  // a stored "proxy" config
    const char* error;   // empty: an upstream
    ProxyUpstream::Kind kind = ProxyUpstream::Kind::Socks5;
    const char* host = "";
    std::uint16_t port = 0;
    // Null is kept apart from an empty text: it says the upstream must have no username at all.
    const char* username = nullptr;  // null: no login
    const char* password = nullptr;
  };
  // In the first row http and https are both on and socks is off, so https wins and " s " becomes
  // "s" with port 2. In the second http and socks are on, so socks wins; its auth flag brings user
  // "u" and the password "sp" from the secrets.
  const Row rows[] = {
      {R"({"http":{"on":true,"server":"h","port":1},"https":{"on":true,"server":" s ","port":2},"socks":{"on":false}})",
       "", ProxyUpstream::Kind::HttpConnect, "s", 2},
      {R"({"http":{"on":true,"server":"h","port":1},"https":{"on":false},)"
       R"("socks":{"on":true,"server":"k","port":3,"auth":true,"username":"u"}})",
       "", ProxyUpstream::Kind::Socks5, "k", 3, "u", "sp"},
      // a login only when the entry asks for one
      {R"({"http":{"on":true,"server":"h","port":1,"username":"u"},"https":{"on":false},"socks":{"on":false}})", "",
       ProxyUpstream::Kind::HttpConnect, "h", 1},
      {R"({"http":{"on":false},"https":{"on":false},"socks":{"on":false,"server":"k","port":3}})",
       "У «Дом» не включён ни один прокси"},
      // the chosen entry decides, even when a later one would do
      {R"({"http":{"on":true,"server":"h","port":1},"https":{"on":false},"socks":{"on":true,"server":"  ","port":3}})",
       "У «Дом» не указан адрес прокси или порт"},
      {R"({"service":"Wi-Fi","http":{"on":false},"https":{"on":true,"server":"s"},"socks":{"on":false}})",
       "У «Дом» не указан адрес прокси или порт"},
  };
  // Each kind has a different password, so one taken from the wrong entry would show in the second
  // row.
  const SavedProxySecrets secrets = saved_proxy_secrets(parse(R"({"http":"hp","https":"tp","socks":"sp"})"));
  for (const Row& row : rows) {
    auto saved = read_saved_proxy(parse(row.config));
    ASSERT_TRUE(saved.has_value()) << row.config;
    auto up = proxy_upstream("Дом", saved->config, secrets);
    if (*row.error) {
      ASSERT_FALSE(up.has_value()) << row.config;
      EXPECT_EQ(up.error().text(), row.error);
      // A refused row has no upstream, so the field checks below do not apply to it.
      continue;
    }
    ASSERT_TRUE(up.has_value()) << row.config << ": " << up.error().text();
    EXPECT_EQ(up->kind, row.kind) << row.config;
    EXPECT_EQ(up->host, row.host) << row.config;
    EXPECT_EQ(up->port, row.port) << row.config;
    EXPECT_EQ(up->username.has_value(), row.username != nullptr) << row.config;
    if (row.username) {
      EXPECT_EQ(*up->username, row.username);
      ASSERT_TRUE(up->password.has_value());
      EXPECT_EQ(up->password->view(), row.password);
    }
  }
}

// The name, password and secret are recognisable texts that no test expects back, so any of them
// leaking into a result fails the comparison.
model::Setup setup(std::string server, std::string username) {
  model::Setup s;
  s.name = "stored name";
  s.kind = "ikev2";
  s.server = std::move(server);
  s.username = std::move(username);
  s.password = Secret(std::string_view("setup-pw"));
  s.secret = Secret(std::string_view("setup-secret"));
  return s;
}

model::SavedVpnSecrets vpn_secrets(std::string username, std::string_view password, std::string_view secret) {
  model::SavedVpnSecrets s;
  s.username = std::move(username);
  s.password = Secret(password);
  s.secret = Secret(secret);
  return s;
}

// The applied setup is put together from three places: the name from the argument, server and
// username from the stored setup, password and secret from the saved secrets.
TEST(SavedVpn, ApplyNeedsAServerAndTakesTheSavedSecrets) {
  // A server of spaces only is refused just like an empty one.
  for (const char* blank : {"", "  "}) {
    auto r = setup_to_apply("Офис", setup(blank, "u"), vpn_secrets("", "p", "s"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "«Офис» завели в системных настройках — здесь от него только ключи, и собрать профиль заново не из чего");
  }
  // Both sources carry a username here, and the setup's wins. For connecting, saved_creds prefers
  // the one in the secrets.
  auto r = setup_to_apply("Офис", setup("vpn.example.org", "setup-user"), vpn_secrets("secret-user", "p", "s"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "Офис");
  EXPECT_EQ(r->server, "vpn.example.org");
  EXPECT_EQ(r->username, "setup-user");
  EXPECT_EQ(r->password.view(), "p");
  EXPECT_EQ(r->secret.view(), "s");
}

// Either source may be absent and saved_creds still returns credentials, with empty texts for what
// it could not find.
TEST(SavedVpn, ConnectCredentials) {
  struct Row {
    std::optional<model::Setup> setup;
    std::optional<model::SavedVpnSecrets> secrets;
    const char* username;
    const char* password;
    const char* secret;
  };
  // The username comes from the secrets if it is not empty there, otherwise from the setup,
  // otherwise it is empty. Password and secret come from the secrets alone: in the fourth row the
  // setup holds "setup-pw", yet the password expected is empty.
  const Row rows[] = {
      {setup("h", "setup-user"), vpn_secrets("secret-user", "p", "s"), "secret-user", "p", "s"},
      {setup("h", "setup-user"), vpn_secrets("", "p", "s"), "setup-user", "p", "s"},
      {std::nullopt, vpn_secrets("", "p", "s"), "", "p", "s"},  // unreadable config
      {setup("h", "setup-user"), std::nullopt, "setup-user", "", ""},
      {std::nullopt, std::nullopt, "", "", ""},
  };
  for (const Row& row : rows) {
    const quorl::vpn::Creds c = saved_creds(row.setup, row.secrets);
    EXPECT_EQ(c.username, row.username);
    EXPECT_EQ(c.password.view(), row.password);
    EXPECT_EQ(c.secret.view(), row.secret);
  }
}

}  // namespace
}  // namespace quorl::engine
