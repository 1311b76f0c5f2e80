// Shared engine helpers: the proxy probe, the device list reader, the shell lookups.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "engine/conn.hpp"
#include "engine/files/files.hpp"
#include "engine/proxies/proxies.hpp"
#include "engine/publish/publish.hpp"
#include "engine/terminals/terminals.hpp"
#include "engine/tunnel/part.hpp"
#include "engine/vpn/creds.hpp"
#include "harness.hpp"
#include "proxies/net_rules.hpp"

namespace quorl::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::Harness;

// Blocks until the coroutine ends: run() returns when io has no work left, and an acceptor that is
// only listening does not count as work. The restart() lets the same io serve the next probe.
model::ProxyStatus probe(asio::io_context& io, const model::Proxy& proxy) {
  std::optional<model::ProxyStatus> status;
  asio::co_spawn(io, proxies::probe(proxy), [&](std::exception_ptr e, model::ProxyStatus s) {
    EXPECT_FALSE(e);
    status = s;
  });
  io.run();
  io.restart();
  EXPECT_TRUE(status.has_value());
  return status.value_or(model::ProxyStatus::Unknown);
}

TEST(ProbeProxy, AliveWhenItAcceptsDeadWhenRefused) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, read back below. The system completes connections to
  // a listening socket by itself, so the probe succeeds though nothing here calls accept.
  tcp::acceptor open(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  model::Proxy proxy;
  proxy.host = "127.0.0.1";
  proxy.port = open.local_endpoint().port();
  EXPECT_EQ(probe(io, proxy), model::ProxyStatus::Alive);

  // A port that was bound and let go refuses at once.
  std::uint16_t closed_port = 0;
  {
    tcp::acceptor gone(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = gone.local_endpoint().port();
  }
  proxy.port = closed_port;
  EXPECT_EQ(probe(io, proxy), model::ProxyStatus::Dead);

  // The .invalid domain is reserved and never resolves, so a failed name lookup must count as Dead
  // too, not as Unknown or an exception.
  proxy.host = "no-such-host.invalid";
  EXPECT_EQ(probe(io, proxy), model::ProxyStatus::Dead);
}

TEST(SeenList, ReadsDevicesWithOptionalFields) {
  // The unknown key "x" is ignored, and a null "os" reads the same as the absent "login" and
  // "since" of d2: no value.
  auto list = publish::read_seen_list(
      R"([{"id":"d1","name":"Mac","os":"macos","login":"ann","since":"2026-01-01T00:00:00Z","x":1},{"id":"d2","name":"Pi","os":null}])");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (publish::Seen{"d1", "Mac", "macos", "ann", "2026-01-01T00:00:00Z"}));
  EXPECT_EQ((*list)[1], (publish::Seen{"d2", "Pi", std::nullopt, std::nullopt, std::nullopt}));

  auto unnamed = publish::read_seen_list(R"([{"id":"d1"}])");
  ASSERT_FALSE(unnamed);
  // rfind with position 0 tests for a prefix, so whatever the parser adds after the field name
  // does not matter.
  EXPECT_EQ(unnamed.error().text().rfind("missing field `name`", 0), 0u) << unnamed.error().text();
  EXPECT_TRUE(publish::read_seen_list("[]").value().empty());
}

// Refuses input and resize alike, with a text that depends on local_. As these texts differ from
// the one for an unknown id, a test can tell whether the lookup or the shell itself refused.
class ClosedShell : public terminals::Shell {
 public:
  explicit ClosedShell(bool local) : local_(local) {}
  Status input(std::string) override { return fail(local_ ? "оболочка уже закрыта" : "сессия уже закрыта"); }
  Status resize(std::uint16_t, std::uint16_t) override { return input({}); }
  std::optional<std::string> host_id() const override {
    return local_ ? std::nullopt : std::optional<std::string>("web");
  }

 private:
  bool local_;
};

TEST(ShellLookups, ClosedAndEndedTerminals) {
  Harness h;
  auto c = h.signed_in();
  Conn& conn = *c.conn();
  terminals::Part& shells = terminals::part(conn);
  shells.add("local", std::make_shared<ClosedShell>(true));
  shells.add("ssh", std::make_shared<ClosedShell>(false));
  // An id that was never added gets the lookup's own error; the ids below are found, and their
  // shell's error must come through unchanged.
  EXPECT_EQ(shells.input("gone", "x").error().text(), "сессия закрыта");
  EXPECT_EQ(shells.resize("gone", 80, 24).error().text(), "сессия закрыта");
  EXPECT_EQ(shells.input("local", "x").error().text(), "оболочка уже закрыта");
  EXPECT_EQ(shells.resize("local", 80, 24).error().text(), "оболочка уже закрыта");
  EXPECT_EQ(shells.input("ssh", "x").error().text(), "сессия уже закрыта");
  // A shell without a host id is reported as "local"; the other one gives its own id, "web".
  EXPECT_EQ(shells.host("local").value(), "local");
  EXPECT_EQ(shells.host("ssh").value(), "web");
  shells.remove("ssh");
  EXPECT_EQ(shells.host("ssh").error().text(), "сессия закрыта");

  files::Part& sides = files::part(conn);
  // No session id means this machine's side, which is a success holding a null pointer; an id with
  // no open session is an error.
  EXPECT_EQ(sides.side_of(files::TransferSide{std::nullopt, "/tmp"}).value(), nullptr);
  EXPECT_EQ(sides.side_of(files::TransferSide{"s1", "/tmp"}).error().text(), "sftp-сессия закрыта");
  EXPECT_EQ(tunnel::state(conn.core()), json::Value(nullptr));
}

TEST(TakeId, OnlyATextIdCounts) {
  EXPECT_EQ(take_id(testing::J(R"({"id":"a","x":1})")).value(), "a");
  // A number, a null, a missing key and values that are not objects must all end in the same
  // error, never in an exception or a converted id such as "5".
  for (const char* bad : {R"({"id":5})", R"({"id":null})", "{}", R"(["a"])", "null", R"("a")"}) {
    auto r = take_id(testing::J(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "не указан идентификатор");
  }
}

}  // namespace
}  // namespace quorl::engine

namespace quorl::engine {
namespace {

TEST(SavedCreds, FirstVpnSettingOfThatNameWithTheSetupsUserName) {
  Harness h;
  auto c = h.signed_in();
  const Scope scope{c.conn()->user()->id, "default"};
  store::Store& store = h.core().store();
  auto save = [&](model::NetKind kind, std::string name, const char* config, std::optional<const char*> secrets) {
    model::NetRuleInput input{kind, std::move(name), testing::J(config), std::nullopt};
    if (secrets) input.secrets = testing::J(*secrets);
    // ASSERT_TRUE returns from this lambda only, so a failed save marks the test failed but the
    // lines after the call still run.
    ASSERT_TRUE(quorl::proxies::NetRules(store.database()).save(scope, std::nullopt, input));
  };
  // A proxy setting with the same name is saved first, so a lookup that ignored the kind would
  // find this one and miss the VPN's password.
  save(model::NetKind::Proxy, "Office", R"({"service":"Wi-Fi"})", R"({"http":"p"})");
  // The secrets carry no user name, so "setup-user" can only come from the config.
  save(model::NetKind::Vpn, "Office", R"({"name":"Office","kind":"ikev2","server":"vpn.example","username":"setup-user"})",
       R"({"password":"pw","secret":"psk"})");
  // The password is a number, which spoils the secrets as a whole: the readable "own" must not
  // come through either.
  save(model::NetKind::Vpn, "Broken", R"(5)", R"({"username":"own","password":7})");

  auto office = vpn::saved_creds(*c.conn(), "Office");
  ASSERT_TRUE(office) << office.error().text();
  EXPECT_EQ(office->username, "setup-user");
  EXPECT_EQ(office->password.view(), "pw");
  EXPECT_EQ(office->secret.view(), "psk");

  // Neither the config nor the secrets read: three empty texts.
  auto broken = vpn::saved_creds(*c.conn(), "Broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, quorl::vpn::Creds{});
  // Names are matched with case, and a name that is not found gives empty creds, not an error.
  EXPECT_EQ(vpn::saved_creds(*c.conn(), "office").value(), quorl::vpn::Creds{});


  // client() sets no user, and with both options off the lookup must fail instead of giving empty
  // creds.
  Harness remote(testing::CoreOptions{.local = false, .ensure_user = false});
  EXPECT_EQ(vpn::saved_creds(*remote.client().conn(), "Office").error().text(), "Нужно войти");
}

}  // namespace
}  // namespace quorl::engine
