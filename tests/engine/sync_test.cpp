// The vault sync's pieces that need no server: which hosts a push takes and with what,
// where a sync goes (and the refusals before any request), and the sync rows' gates.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "store/store.hpp"
#include "sync/client.hpp"
#include "sync/settings.hpp"

namespace quorl::engine {
namespace {

using testing::Harness;

// A host with no secrets, since agent login needs none; tests add what their case needs. The
// address belongs to a range reserved for documentation.
HostInput input(std::string name, model::AuthKind kind = model::AuthKind::Agent) {
  HostInput in;
  in.name = std::move(name);
  in.hostname = "192.0.2.10";
  in.port = 22;
  in.username = "root";
  in.authKind = kind;
  return in;
}

// Success becomes an empty text, so comparing with an expected message also fails when the call
// unexpectedly succeeds. It takes any result type that has a text() on its error.
std::string error_text(const auto& r) { return r ? std::string() : r.error().text(); }

// Five hosts go in and three come out: those from a cloud provider and from a peer device stay
// behind, while the manual and the synced ones are taken.
TEST(SyncHosts, APushTakesManualAndSyncedHostsWithTheirSecretsInNameOrder) {
  Harness h;
  auto c = h.signed_in();
  store::Store& store = h.core().store();
  const Scope scope = *c.conn()->scope();

  // Created first although its name sorts last of the three taken, so the expected order cannot
  // come from the order of creation.
  auto key = input("delta", model::AuthKind::Key);
  key.keyPath = "/k/id_ed25519";
  key.passphrase = Secret(std::string_view("kp"));
  key.tags = {"a", "b"};
  key.group = "Prod";
  ASSERT_TRUE(store.hosts().create(scope, key, model::OriginKind::Manual, std::nullopt));
  ASSERT_TRUE(store.hosts().create(scope, input("alpha"), model::OriginKind::Manual, std::nullopt));
  ASSERT_TRUE(store.hosts().create(scope, input("cloud"), model::OriginKind::Timeweb, "srv-1"));
  ASSERT_TRUE(store.hosts().create(scope, input("device"), model::OriginKind::Peer, "dev-1"));
  auto pw = input("bravo", model::AuthKind::Password);
  pw.password = Secret(std::string_view("pw"));
  // Unlike create, this takes the id and both times from the caller, which lets the checks below
  // expect exact values.
  ASSERT_TRUE(store.hosts().apply_synced(scope, "11111111-2222-4333-8444-555555555555", pw, "2020-01-01T00:00:00Z",
                                         "2020-01-02T00:00:00Z"));

  auto hosts = store.hosts().list(scope).value();
  auto synced = quorl::sync::collect_synced_hosts(store, scope, hosts);
  ASSERT_TRUE(synced) << error_text(synced);
  std::vector<std::string> names;
  for (const auto& s : *synced) names.push_back(s.host.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "bravo", "delta"}));

  // Position 1 is bravo by name order. A synced host keeps the id and times it arrived with, so
  // pushing it again does not make it look new.
  const auto& bravo = (*synced)[1];
  EXPECT_EQ(bravo.id, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(bravo.createdAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(bravo.updatedAt, "2020-01-02T00:00:00Z");
  EXPECT_EQ(bravo.host.password, Secret(std::string_view("pw")));
  EXPECT_FALSE(bravo.host.passphrase);

  // Comparing the whole record covers the key path, passphrase, tags and group together. What is
  // collected must equal the input the host was created from, with forgetSecret off.
  auto want = key;
  want.forgetSecret = false;
  EXPECT_EQ((*synced)[2].host, want);
  // The agent host has no secret to send, and that is shown as absent values.
  EXPECT_FALSE((*synced)[0].host.password);
  EXPECT_FALSE((*synced)[0].host.passphrase);
}

// The checks run in a fixed order: first an account, then a passphrase, then whether the address
// may be used. Each step below removes one obstacle and meets the next.
TEST(SyncTarget, TheAccountOrTheServerProfileSaysWhere) {
  Harness h;
  auto c = h.signed_in();
  store::Store& store = h.core().store();
  const Scope scope = *c.conn()->scope();
  const std::string& user = scope.user_id;

  EXPECT_EQ(error_text(quorl::sync::sync_target(store, scope)), "Сначала войдите на сервер Orvanel");
  EXPECT_EQ(c.error_of("sync.pull", "null"), "Сначала войдите на сервер Orvanel");
  // This address is one that will be refused, yet the missing passphrase is reported first.
  ASSERT_TRUE(quorl::sync::Settings(store.database()).save_account(user, {"http://192.0.2.10", "ann", Secret(std::string_view("t"))}));
  EXPECT_EQ(error_text(quorl::sync::sync_target(store, scope)), "Сначала задайте парольную фразу синхронизации");
  ASSERT_TRUE(quorl::sync::Settings(store.database()).save_passphrase(user, "phrase"));
  // The token would travel in clear to another machine.
  EXPECT_TRUE(error_text(quorl::sync::sync_target(store, scope)).starts_with("Адрес http:// передаёт пароль и токен без шифрования"));
  EXPECT_TRUE(c.error_of("sync.now", "null").starts_with("Адрес http://"));

  // Plain http is accepted for the loopback address, because the token does not leave the machine.
  ASSERT_TRUE(quorl::sync::Settings(store.database()).save_account(user, {"http://127.0.0.1:9", "ann", Secret(std::string_view("t"))}));
  auto target = quorl::sync::sync_target(store, scope);
  ASSERT_TRUE(target) << error_text(target);
  EXPECT_EQ(target->url, "http://127.0.0.1:9");
  EXPECT_EQ(target->token.view(), "t");
  EXPECT_EQ(target->passphrase.view(), "phrase");

  // A server profile brings its own account and pass phrase; a damaged one is named so.
  auto own = store.profiles().create(
      user, model::ProfileKind::Server, "S",
      R"({"url":"https://sync.example","username":"bob","token":"t2","passphrase":"p2"})");
  ASSERT_TRUE(own);
  auto from_profile = quorl::sync::sync_target(store, Scope::make(user, own->id));
  ASSERT_TRUE(from_profile) << error_text(from_profile);
  EXPECT_EQ(from_profile->url, "https://sync.example");
  EXPECT_EQ(from_profile->token.view(), "t2");
  EXPECT_EQ(from_profile->passphrase.view(), "p2");
  // The config is valid JSON but has only a url, and missing login fields count as damage.
  auto broken = store.profiles().create(user, model::ProfileKind::Server, "B", R"({"url":"x"})");
  ASSERT_TRUE(broken);
  EXPECT_EQ(error_text(quorl::sync::sync_target(store, Scope::make(user, broken->id))),
            "Профиль повреждён — учётка не читается");
}

// Each request is wrong in one telling way, and the message shows which check caught it.
TEST(SyncMethods, RefusalsBeforeAnyRequest) {
  Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(c.error_of("server.connect", R"({"url":"ftp://192.0.2.10","username":"a","password":"p"})"),
            "Поддерживаются только http и https");
  EXPECT_EQ(c.error_of("server.connect", R"({"url":"  ","username":"a","password":"p"})"), "Пустой адрес");
  EXPECT_TRUE(c.error_of("server.connect", R"({"url":"http://192.0.2.10","username":"a","password":"p"})")
                  .starts_with("Адрес http://"));
  // The code is sent as a number, so the parameters already fail to decode and the address "a"
  // does not get its turn.
  EXPECT_TRUE(c.error_of("server.connect", R"({"url":"a","username":"a","password":"p","code":123456})")
                  .starts_with("неверные параметры: "));
  // The passphrase is left out, and the error must name that field; the wording around it is left
  // open.
  EXPECT_TRUE(c.error_of("profiles.serverConnect", R"({"title":"t","url":"a","username":"a","password":"p"})")
                  .find("`passphrase`") != std::string::npos);
  // Forgetting succeeds even though no server was ever connected.
  EXPECT_EQ(c.ok("server.forget"), testing::J(R"({"ok":true})"));
  auto status = c.ok("server.status");
  EXPECT_TRUE(status.at("url").is_null());
  EXPECT_TRUE(status.at("username").is_null());
  EXPECT_FALSE(status.at("publishing").as_bool());
  // The status has a name to show even without an account, while url and username are null.
  EXPECT_FALSE(std::string(status.at("name").as_string()).empty());
  EXPECT_EQ(c.error_of("profiles.sync", R"({"id":"default"})"), "У локального профиля нечего обновлять");
}

// A server that takes the connection and never answers: the whole exchange has its limit
// (the core's `http`, 20 s unless a test shortens it), and the pull says the server is silent.
TEST(SyncTarget, ASilentServerEndsThePullAtTheLimit) {
  // The address is zeroed, so the port is 0 and bind picks a free one. getsockname then writes the
  // real port back into addr, where the URL below takes it from.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // the kernel completes connections; nobody reads them
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  Harness h;
  // Only the http limit is changed, and it is set before the sync starts; the others keep their
  // defaults.
  task::Limits limits;
  limits.http = std::chrono::milliseconds(400);
  h.core().set_limits(limits);
  auto c = h.signed_in();
  const std::string user = c.conn()->user()->id;
  // sin_port is in network byte order, so it is converted before it goes into the text.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_TRUE(quorl::sync::Settings(h.core().store().database()).save_account(user, {url, "ann", Secret(std::string_view("t"))}));
  // Both the account and the passphrase are needed here: without either, sync.now would stop at
  // its own refusal and not reach the silent server.
  ASSERT_TRUE(quorl::sync::Settings(h.core().store().database()).save_passphrase(user, "phrase"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.error_of("sync.now", "null"), "сервер обмена не отвечает: время ожидания истекло");
  // Five seconds leaves a slow machine ample room over the 400 ms limit, yet stays far below the
  // usual 20 s, so a limit that was not applied is noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A sync that failed leaves no time behind, so the status does not claim one took place.
  EXPECT_EQ(c.ok("sync.status").at("lastSyncedAt"), json::Value(nullptr));
  ::close(fd);
}

// A device host is dialled through the relay; a relay that takes the connection and never
// answers the upgrade is given up at the connect limit, like any host.
TEST(SyncTarget, ASilentRelayEndsTheDialAtTheConnectLimit) {
  // The same silent listener as in the test above: loopback, a free port, and connections that are
  // completed but not read.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  Harness h;
  task::Limits limits;
  // This time the connect limit is shortened, since it is the one that must end the dial; the http
  // limit stays at its default.
  limits.connect = std::chrono::milliseconds(400);
  h.core().set_limits(limits);
  auto c = h.signed_in();
  const Scope scope = *c.conn()->scope();
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The account's address is where the relay is looked for. No passphrase is saved, as dialling a
  // device does not ask for one.
  ASSERT_TRUE(quorl::sync::Settings(h.core().store().database()).save_account(scope.user_id, {url, "ann", Secret(std::string_view("t"))}));
  ASSERT_TRUE(h.core().store().profiles().ensure_default(scope.user_id));
  // The Peer origin with its device id is what sends the dial through the relay. The name "device"
  // is the one the refusal has to show.
  auto device = h.core().store().hosts().create(scope, input("device"), model::OriginKind::Peer, "dev-1");
  ASSERT_TRUE(device) << error_text(device);

  const auto start = std::chrono::steady_clock::now();
  const std::string refusal = c.error_of("sftp.open", R"({"hostId":")" + device->id + R"("})");
  // Only the fixed middle of the message is searched for, so the test does not depend on how the
  // time is written.
  EXPECT_NE(refusal.find("не ответил за"), std::string::npos) << refusal;
  // Named as the person knows it, not by the device id the relay knows it by.
  EXPECT_TRUE(refusal.starts_with("«device»")) << refusal;
  EXPECT_EQ(refusal.find("dev-1"), std::string::npos) << refusal;
  // The time is measured around the whole call, so any further wait after the limit would count as
  // well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(fd);
}

}  // namespace
}  // namespace quorl::engine
