// Syncing hosts through the user's sync server, over /rpc: two desktop cores and a third
// core acting as the sync server, all in this process on loopback. Statuses and bodies a
// real server never sends come from a scripted peer that plays one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "crypto/passphrase.hpp"
#include "engine/sync/part.hpp"
#include "fixtures/process.hpp"
#include "fixtures/scripted_peer.hpp"
#include "fixtures/ssh_peers.hpp"
#include "fixtures/temp_dir.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/one_time_codes.hpp"
#include "support/rpc_client.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;

json::Value J(std::string_view text) { return json::parse(text).value(); }
std::string str(const json::Value& v, std::string_view key) { return std::string(v.at(key).as_string()); }
// Whether a host carries its gone mark (the reply leaves the key out when there is none).
bool gone_mark(const json::Value& host) {
  const auto* at = host.as_object().if_contains("originGoneAt");
  return at != nullptr && !at->is_null();
}

std::filesystem::path temp_path(std::string_view what) {
  return std::filesystem::temp_directory_path() /
         fmt::format("quorl-sync-{}-{}-{}", ::getpid(),
                     ::testing::UnitTest::GetInstance()->current_test_info()->name(), what);
}

struct Running {
  std::filesystem::path data;
  std::optional<server::Server> server;
  ~Running() {
    if (server) server->stop();
    std::filesystem::remove_all(data);
  }
};

std::unique_ptr<Running> start(std::string_view what, bool desktop, std::uint16_t ssh_port = 22,
                               std::string addr = "127.0.0.1:0",
                               std::function<void(engine::Core&)> prepare = {}) {
  auto r = std::make_unique<Running>();
  r->data = temp_path(what);
  server::ServerConfig config;
  config.data_dir = r->data;
  config.threads = 2;
  config.ssh_port = ssh_port;
  config.addr = std::move(addr);
  if (desktop) {
    config.local = true;
    config.ensure_user = true;
  } else {
    config.register_word = Secret(std::string_view("W"));
  }
  auto started = prepare ? server::start(std::move(config), std::move(prepare)) : server::start(std::move(config));
  if (!started) {
    ADD_FAILURE() << started.error().text();
  } else {
    r->server.emplace(std::move(*started));
  }
  return r;
}

struct SyncOverRpc : ::testing::Test {
  std::unique_ptr<Running> hub = start("hub", false);
  std::unique_ptr<Running> core_a = start("a", true);
  std::unique_ptr<Running> core_b = start("b", true);
  std::string base = fmt::format("http://127.0.0.1:{}", hub->server->port());
  test::OneTimeCodes codes;  // of the account's second-factor key, from its enrolment

  json::Value connect_params(std::string url, std::optional<std::string> code) {
    json::Object p{{"url", url}, {"username", "anna"}, {"password", "password1"}};
    if (code) p["code"] = *code;
    return p;
  }

  // Registers the account from `rpc`: the invitation in the pasted address, then the
  // second factor enrolled with the first code.
  void enrol(test::RpcSocket& rpc) {
    auto setup = rpc.ok("server.connect", connect_params(base + "/join/?join=W#x", std::nullopt));
    codes.set_key(str(setup, "key"));
    EXPECT_TRUE(str(setup, "otpauth").starts_with("otpauth://totp/"));
    EXPECT_EQ(str(setup, "url"), base);
    EXPECT_EQ(str(setup, "username"), "anna");
    EXPECT_TRUE(rpc.ok("server.status").at("url").is_null());  // nothing stored while enrolling
    auto done = rpc.ok("server.connect", connect_params(base + "/join/?join=W", codes.next()));
    EXPECT_EQ(done, J(fmt::format(R"({{"url":"{}","username":"anna"}})", base)));
  }

  // Signs in to the enrolled account: the server wants the code once it is confirmed.
  void sign_in(test::RpcSocket& rpc) {
    auto refused = rpc.call("server.connect", connect_params(base + "///", std::nullopt));
    EXPECT_EQ(refused.message, "Нужен код из приложения");
    rpc.ok("server.connect", connect_params(base, " " + codes.next() + " "));
  }

  // The names of the vault's hosts, sorted, as a new server profile of the account on the
  // core at `port` pulls them; none when that fails. The profile goes again, so every look
  // is a fresh one (that core must not sync the account itself).
  std::optional<std::vector<std::string>> vault_names(std::uint16_t port, const std::string& phrase) {
    test::RpcSocket viewer(port);
    json::Object p{{"title", "view"}, {"url", base}, {"username", "anna"}, {"password", "password1"},
                   {"code", codes.next()}, {"passphrase", phrase}};
    auto made = viewer.call("profiles.serverConnect", p);
    if (!made.ok) return std::nullopt;
    const std::string id = str(made.result, "id");
    viewer.ok("profiles.use", json::Object{{"id", id}});
    std::vector<std::string> names;
    const auto hosts = viewer.ok("hosts.list");
    for (const auto& host : hosts.as_array()) names.push_back(str(host, "name"));
    viewer.ok("profiles.use", json::Object{{"id", "default"}});
    viewer.ok("profiles.delete", json::Object{{"id", id}});
    std::sort(names.begin(), names.end());
    return names;
  }
};

using Names = std::vector<std::string>;

// Waits until the automatic sync of `rpc`'s core has run since its sync time was `before`.
// Each look at the vault signs in with a step of its own, so a look is made only once the
// change has had its chance to reach the vault.
bool synced_since(test::RpcSocket& rpc, const json::Value& before) {
  return fixtures::wait_until([&] { return !(rpc.ok("sync.status").at("lastSyncedAt") == before); }, 15s);
}
json::Value sync_time(test::RpcSocket& rpc) { return rpc.ok("sync.status").at("lastSyncedAt"); }

Names names_of(test::RpcSocket& rpc) {
  Names out;
  const auto hosts = rpc.ok("hosts.list");
  for (const auto& host : hosts.as_array()) out.push_back(str(host, "name"));
  std::sort(out.begin(), out.end());
  return out;
}

// One HTTP exchange with the server on loopback `port`: the whole answer, head and body.
std::string http_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The vault as a reader of its own sees it, apart from any core: the names of its hosts and
// the ids its deletion marks name, both sorted.
struct VaultLook {
  Names names;
  Names deleted;
  friend bool operator==(const VaultLook&, const VaultLook&) = default;
};

class VaultReader {
 public:
  VaultReader(std::uint16_t port, std::string code, std::string phrase) : port_(port), phrase_(std::move(phrase)) {
    const std::string body =
        fmt::format(R"({{"username":"anna","password":"password1","code":"{}"}})", code);
    const auto answer = http_exchange(port_, fmt::format("POST /store/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                                         "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                                         body.size(), body));
    auto token = json::parse(body_of(answer));
    if (token && token->is_object() && token->as_object().contains("token")) token_ = str(*token, "token");
  }
  std::optional<VaultLook> look() const {
    const auto answer = http_exchange(port_, "GET /store/vault HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                             "Authorization: Bearer " + token_ + "\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 200")) return std::nullopt;
    const std::string sealed = body_of(answer);
    auto opened = crypto::open_with_passphrase(phrase_, as_bytes(sealed));
    if (!opened) return std::nullopt;
    auto snapshot = json::parse(opened->view());
    if (!snapshot) return std::nullopt;
    VaultLook out;
    for (const auto& host : snapshot->at("hosts").as_array()) out.names.push_back(str(host, "name"));
    if (const auto* marks = snapshot->as_object().if_contains("deleted"))
      for (const auto& mark : marks->as_array()) out.deleted.push_back(str(mark, "id"));
    std::sort(out.names.begin(), out.names.end());
    std::sort(out.deleted.begin(), out.deleted.end());
    return out;
  }

 private:
  std::uint16_t port_;
  std::string phrase_;
  std::string token_;
};

// The engine's warnings in a log file, each without its time and level.
std::vector<std::string> engine_warnings(const std::filesystem::path& log) {
  std::vector<std::string> warnings;
  std::istringstream lines(fixtures::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" WARN quorl_core::engine: ");
    if (at != std::string::npos) warnings.push_back(line.substr(at + 26));
  }
  return warnings;
}

json::Value host_named(std::string_view name) {
  return J(fmt::format(R"({{"name":"{}","hostname":"192.0.2.10","port":22,"username":"u","authKind":"agent"}})", name));
}

std::string id_named(test::RpcSocket& rpc, std::string_view name) {
  const auto hosts = rpc.ok("hosts.list");
  for (const auto& host : hosts.as_array())
    if (str(host, "name") == name) return str(host, "id");
  return {};
}

TEST_F(SyncOverRpc, TwoCoresSyncTheirHostsThroughOneAccount) {
  test::RpcSocket a(core_a->server->port());
  test::RpcSocket b(core_b->server->port());
  enrol(a);
  EXPECT_EQ(a.ok("server.status").at("url"), json::Value(base));
  EXPECT_EQ(a.call("sync.pull").message, "Сначала задайте парольную фразу синхронизации");
  a.ok("sync.setPassphrase", J(R"({"passphrase":"общая фраза"})"));

  // No vault yet: nothing applied, and the time is written all the same.
  EXPECT_TRUE(a.ok("sync.status").at("lastSyncedAt").is_null());
  EXPECT_EQ(a.ok("sync.pull"), J(R"({"applied":0})"));
  EXPECT_FALSE(a.ok("sync.status").at("lastSyncedAt").is_null());

  auto web = a.ok("hosts.create", J(R"({"name":"web","hostname":"192.0.2.10","port":22,"username":"root",
                                        "authKind":"password","password":"pw"})"));
  a.ok("hosts.create", J(R"({"name":"db","hostname":"192.0.2.11","port":22,"username":"root","authKind":"agent"})"));
  EXPECT_EQ(a.ok("sync.push"), J(R"({"total":2})"));

  sign_in(b);
  b.ok("sync.setPassphrase", J(R"({"passphrase":"не та фраза"})"));
  EXPECT_EQ(b.call("sync.pull").message, "Не удалось прочитать полку — проверьте парольную фразу");
  EXPECT_TRUE(b.ok("hosts.list").as_array().empty());
  EXPECT_TRUE(b.ok("sync.status").at("lastSyncedAt").is_null());

  b.ok("sync.setPassphrase", J(R"({"passphrase":"общая фраза"})"));
  EXPECT_EQ(b.ok("sync.pull"), J(R"({"applied":2})"));
  auto hosts = b.ok("hosts.list").as_array();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(str(hosts[1], "id"), str(web, "id"));
  EXPECT_EQ(str(hosts[1], "origin"), "synced");
  EXPECT_EQ(b.ok("hosts.reveal", json::Object{{"id", str(web, "id")}}).at("password"), json::Value("pw"));
  EXPECT_EQ(b.ok("sync.pull"), J(R"({"applied":0})"));  // the same times change nothing

  // B's change is newer: A takes it on its next pull; the older copy does not come back.
  auto changed = J(R"({"name":"web-b","hostname":"192.0.2.10","port":22,"username":"root","authKind":"password"})");
  changed.as_object()["id"] = str(web, "id");
  b.ok("hosts.update", changed);
  EXPECT_EQ(b.ok("sync.now"), J(R"({"applied":0,"total":2})"));
  EXPECT_EQ(a.ok("sync.now"), J(R"({"applied":1,"total":2})"));
  EXPECT_EQ(str(a.ok("hosts.list").as_array()[1], "name"), "web-b");
  EXPECT_EQ(b.ok("sync.pull"), J(R"({"applied":0})"));
}

TEST_F(SyncOverRpc, ADeletedHostStaysDeletedAfterTheAutomaticSync) {
  test::RpcSocket a(core_a->server->port());
  enrol(a);
  a.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  a.ok("sync.setAuto", J(R"({"on":true})"));
  const auto viewer = core_b->server->port();  // B signs in only at the end

  auto before = sync_time(a);
  auto gone = a.ok("hosts.create", J(R"({"name":"gone","hostname":"192.0.2.10","port":22,"username":"u","authKind":"agent"})"));
  ASSERT_TRUE(synced_since(a, before));
  ASSERT_TRUE(fixtures::wait_until([&] { return vault_names(viewer, "фраза") == Names{"gone"}; }, 75s));

  before = sync_time(a);
  a.ok("hosts.delete", json::Object{{"id", str(gone, "id")}});
  // The automatic sync pulls first, leaving out the host it deleted, then pushes.
  ASSERT_TRUE(synced_since(a, before));
  ASSERT_TRUE(fixtures::wait_until([&] { return vault_names(viewer, "фраза") == Names{}; }, 75s));
  EXPECT_TRUE(a.ok("hosts.list").as_array().empty());

  test::RpcSocket b(viewer);
  sign_in(b);
  b.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  EXPECT_EQ(b.ok("sync.now"), J(R"({"applied":0,"total":0})"));
  EXPECT_TRUE(b.ok("hosts.list").as_array().empty());
  EXPECT_EQ(a.ok("sync.now"), J(R"({"applied":0,"total":0})"));
  EXPECT_TRUE(a.ok("hosts.list").as_array().empty());
}

// Three devices of one account: B pushes a host of its own while A, syncing automatically,
// deletes one of its. The vault keeps B's host, so a third device pulls it, and A's deleted
// host stays gone from the vault and from A, also after A's next sync.
TEST_F(SyncOverRpc, AnAutomaticSyncAfterADeleteKeepsWhatAnotherDevicePushed) {
  auto core_c = start("c", true);
  test::RpcSocket a(core_a->server->port());
  test::RpcSocket b(core_b->server->port());
  enrol(a);
  sign_in(b);
  a.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  a.ok("sync.setAuto", J(R"({"on":true})"));
  b.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  const auto viewer = core_c->server->port();  // C signs in only at the end

  auto before = sync_time(a);
  auto h2 = a.ok("hosts.create", J(R"({"name":"h2","hostname":"192.0.2.2","port":22,"username":"u","authKind":"agent"})"));
  ASSERT_TRUE(synced_since(a, before));
  // B, signed in already, sees the vault without a sign-in of its own. The sync that turning
  // automatic sync on starts may be the one seen above, so B pulls until A's host is there.
  ASSERT_TRUE(fixtures::wait_until([&] {
    b.ok("sync.pull");
    return names_of(b) == Names{"h2"};
  }, 75s));
  b.ok("hosts.create", J(R"({"name":"h4","hostname":"192.0.2.4","port":22,"username":"u","authKind":"agent"})"));
  EXPECT_EQ(b.ok("sync.push"), J(R"({"total":2})"));

  before = sync_time(a);
  a.ok("hosts.delete", json::Object{{"id", str(h2, "id")}});
  ASSERT_TRUE(synced_since(a, before));
  ASSERT_TRUE(fixtures::wait_until([&] { return vault_names(viewer, "фраза") == Names{"h4"}; }, 75s));
  EXPECT_EQ(names_of(a), Names{"h4"});

  test::RpcSocket c(viewer);
  sign_in(c);
  c.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  EXPECT_EQ(c.ok("sync.pull"), J(R"({"applied":1})"));
  EXPECT_EQ(names_of(c), Names{"h4"});

  // A's own next sync: nothing deleted comes back.
  EXPECT_EQ(a.ok("sync.now"), J(R"({"applied":0,"total":1})"));
  EXPECT_EQ(names_of(a), Names{"h4"});
}

TEST_F(SyncOverRpc, AServerProfileKeepsItsOwnAccountAndPassPhrase) {
  test::RpcSocket a(core_a->server->port());
  test::RpcSocket b(core_b->server->port());
  enrol(a);
  a.ok("sync.setPassphrase", J(R"({"passphrase":" фраза "})"));
  a.ok("hosts.create", J(R"({"name":"one","hostname":"192.0.2.10","port":22,"username":"u","authKind":"agent"})"));
  a.ok("sync.push");

  // B has no account of its own: the profile's secret carries everything.
  json::Object p{{"title", "Чужое"}, {"url", base + "/"}, {"username", "anna"}, {"password", "password1"},
                 {"passphrase", "другая"}};
  auto setup = b.call("profiles.serverConnect", p);  // a confirmed factor wants its code
  EXPECT_EQ(setup.message, "Нужен код из приложения");
  p["code"] = codes.next();

  // A wrong pass phrase: the profile stays, without hosts and without a sync time.
  EXPECT_EQ(b.call("profiles.serverConnect", p).message, "Не удалось прочитать полку — проверьте парольную фразу");
  auto profiles = b.ok("profiles.list").at("profiles").as_array();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(str(profiles[1], "title"), "Чужое");
  EXPECT_EQ(profiles[1].at("hosts"), json::Value(0));
  EXPECT_TRUE(!profiles[1].as_object().contains("syncedAt") || profiles[1].at("syncedAt").is_null());

  // The phrase typed with a trailing blank is the one A set with blanks around it.
  p["title"] = "Облако";
  p["passphrase"] = "фраза ";
  p["code"] = codes.next();  // the step above was taken by the sign-in before the failed pull
  auto profile = b.ok("profiles.serverConnect", p);
  EXPECT_EQ(str(profile, "kind"), "server");
  EXPECT_EQ(profile.at("hosts"), json::Value(1));
  EXPECT_FALSE(profile.at("syncedAt").is_null());
  EXPECT_TRUE(b.ok("server.status").at("url").is_null());
  EXPECT_EQ(b.ok("profiles.sync", json::Object{{"id", str(profile, "id")}}), J(R"({"applied":0,"total":1})"));

  // A second profile of an account that another profile already syncs would stay empty
  // (its hosts' ids are taken): refused, naming the profile that has them.
  p["title"] = "Ещё одно";  // the code stays the one already taken: the refusal comes before any sign-in
  struct Refusal {
    test::RpcSocket* rpc;
    std::string holder;
  };
  for (const auto& [rpc, holder] : {Refusal{&b, "Облако"}, Refusal{&a, "Локальный компьютер"}}) {
    EXPECT_EQ(rpc->call("profiles.serverConnect", p).message,
              "Эту учётку на этом сервере уже синхронизирует профиль «" + holder +
                  "» — её хосты в нём; второй профиль той же учётки остался бы пустым")
        << holder;
  }
  // Another spelling of the same server's address reaches the same account: the refusal
  // then comes from what the server's sign-in says the account is.
  p["url"] = fmt::format("http://localhost:{}", hub->server->port());
  for (const auto& [rpc, holder] : {Refusal{&b, "Облако"}, Refusal{&a, "Локальный компьютер"}}) {
    p["code"] = codes.next();
    EXPECT_EQ(rpc->call("profiles.serverConnect", p).message,
              "Эту учётку на этом сервере уже синхронизирует профиль «" + holder +
                  "» — её хосты в нём; второй профиль той же учётки остался бы пустым")
        << holder;
  }
  EXPECT_EQ(b.ok("profiles.list").at("profiles").as_array().size(), 3u);
  EXPECT_EQ(a.ok("profiles.list").at("profiles").as_array().size(), 1u);

  // With the server gone, a refresh names it and leaves the sync time as it was.
  std::string synced_at;
  const auto listed = b.ok("profiles.list");
  for (const auto& each : listed.at("profiles").as_array()) {
    if (str(each, "id") == str(profile, "id")) synced_at = str(each, "syncedAt");
  }
  EXPECT_NE(synced_at, str(profile, "syncedAt"));  // the refresh above wrote it anew
  hub->server->stop();
  hub->server.reset();
  auto down = b.call("profiles.sync", json::Object{{"id", str(profile, "id")}});
  EXPECT_TRUE(down.message.starts_with("сервер обмена не отвечает: ")) << down.message;
  const auto after = b.ok("profiles.list");
  for (const auto& each : after.at("profiles").as_array()) {
    if (str(each, "id") == str(profile, "id")) {
      EXPECT_EQ(str(each, "syncedAt"), synced_at);
    }
  }
}

// The hosts view deletes a selection one host after another, each awaited; every delete
// starts the automatic sync. Five rounds of six: nothing comes back, on the core or in the
// vault, also after the syncs that were waiting have run.
TEST_F(SyncOverRpc, ASelectionDeletedInATightLoopStaysDeleted) {
  test::RpcSocket a(core_a->server->port());
  enrol(a);
  a.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  a.ok("sync.setAuto", J(R"({"on":true})"));
  const VaultReader vault(hub->server->port(), codes.next(), "фраза");
  Names gone;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(str(a.ok("hosts.create", host_named(fmt::format("r{}-{}", round, i))), "id"));
    a.ok("sync.now");
    ASSERT_EQ(vault.look().value().names.size(), 6u) << round;
    for (const auto& id : ids) a.ok("hosts.delete", json::Object{{"id", id}});
    a.ok("sync.now");  // after the automatic syncs the deletes asked for
    gone.insert(gone.end(), ids.begin(), ids.end());
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(names_of(a), Names{}) << round;
    EXPECT_EQ(vault.look(), (VaultLook{{}, gone})) << round;
  }
  a.ok("sync.now");
  EXPECT_EQ(names_of(a), Names{});
  EXPECT_EQ(vault.look().value().names, Names{});
}

// Three devices of one account. A deletes a host while B edits another and C is offline;
// once everyone has synced, the deleted host is gone everywhere and B's edit is
// everywhere. A host that B edits after A deleted it comes back everywhere: newer wins.
TEST_F(SyncOverRpc, ADeleteTravelsToEveryDeviceAndALaterEditBringsTheHostBack) {
  auto core_c = start("c", true);
  test::RpcSocket a(core_a->server->port());
  test::RpcSocket b(core_b->server->port());
  test::RpcSocket c(core_c->server->port());
  enrol(a);
  sign_in(b);
  sign_in(c);
  for (auto* rpc : {&a, &b, &c}) rpc->ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  for (const auto* name : {"gone", "kept", "back"}) a.ok("hosts.create", host_named(name));
  a.ok("sync.push");
  for (auto* rpc : {&b, &c}) EXPECT_EQ(rpc->ok("sync.pull"), J(R"({"applied":3})"));

  // A deletes "gone" while B, not synced since, edits "kept"; C is offline throughout.
  a.ok("hosts.delete", json::Object{{"id", id_named(a, "gone")}});
  auto kept = host_named("kept-b");
  kept.as_object()["id"] = id_named(b, "kept");
  b.ok("hosts.update", kept);
  a.ok("sync.now");
  b.ok("sync.now");
  c.ok("sync.now");  // C comes back with its old copy of "gone"
  a.ok("sync.now");
  b.ok("sync.now");
  for (auto* rpc : {&a, &b, &c}) EXPECT_EQ(names_of(*rpc), (Names{"back", "kept-b"}));
  const VaultReader vault(hub->server->port(), codes.next(), "фраза");
  EXPECT_EQ(vault.look().value().names, (Names{"back", "kept-b"}));

  // A deletes "back"; B, before it syncs, edits it later: the edit wins everywhere.
  const std::string back_id = id_named(a, "back");
  a.ok("hosts.delete", json::Object{{"id", back_id}});
  a.ok("sync.now");
  auto edited = host_named("back-b");
  edited.as_object()["id"] = back_id;
  b.ok("hosts.update", edited);
  b.ok("sync.now");
  a.ok("sync.now");
  c.ok("sync.now");
  for (auto* rpc : {&a, &b, &c}) EXPECT_EQ(names_of(*rpc), (Names{"back-b", "kept-b"}));
  EXPECT_EQ(vault.look().value().names, (Names{"back-b", "kept-b"}));
}

// A core whose clock is ten minutes ahead learns it from the server's Date at its own push:
// its log says so, and the sync page gets the warning to show.
TEST_F(SyncOverRpc, ACoreWhoseClockIsAheadIsToldAtItsOwnPush) {
  fixtures::TempDir logs("quorl-sync-skew");
  log::init(logs.path());
  auto ahead = start("ahead", true, 22, "127.0.0.1:0", [](engine::Core& core) {
    engine::sync::set_clock(core, [] { return std::chrono::system_clock::now() + 10min; });
  });
  test::RpcSocket a(ahead->server->port());
  enrol(a);
  a.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  EXPECT_FALSE(a.ok("sync.status").as_object().contains("clockWarning"));
  a.ok("hosts.create", host_named("one"));
  a.ok("sync.push");
  EXPECT_EQ(str(a.ok("sync.status"), "clockWarning"),
            "Часы этого компьютера спешат на 10 мин — правки синхронизации могут теряться");
  a.ok("sync.push");  // said once, not at every push

  EXPECT_EQ(engine_warnings(logs.path() / "orvanel.log"), std::vector<std::string>{
                          "часы этого компьютера расходятся с часами сервера синхронизации на 10 мин (спешат): при "
                          "синхронизации побеждает более поздняя правка, поэтому правки с других устройств могут "
                          "теряться — проверьте часы"});
  // A core whose clock agrees has nothing to show.
  test::RpcSocket b(core_b->server->port());
  sign_in(b);
  b.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  b.ok("sync.pull");
  EXPECT_FALSE(b.ok("sync.status").as_object().contains("clockWarning"));
}

// ---- publishing this machine --------------------------------------------------------------

// Core A publishes its machine (the loopback sshd stands in for its SSH server); core B of
// the same account sees it as a device host and opens a terminal and files on it through
// the relay of the third core. The server going away and coming back is survived.
TEST_F(SyncOverRpc, APublishedMachineIsReachedThroughTheRelay) {
  if (!fixtures::test_user_exists()) GTEST_SKIP() << "the local account qtest is missing (scripts/setup makes it)";
  fixtures::TempDir dir("quorl-publish-rpc");
  auto key = fixtures::make_key(dir.path(), "key", "ed25519");
  ASSERT_TRUE(key) << key.error().text();
  fixtures::SshdOptions options;
  options.authorized_keys = {key->public_line};
  auto sshd = fixtures::Sshd::start(options);
  ASSERT_TRUE(sshd) << sshd.error().text();
  core_a = start("a-published", true, static_cast<std::uint16_t>((*sshd)->port()));

  test::RpcSocket a(core_a->server->port());
  test::RpcSocket b(core_b->server->port());
  enrol(a);
  sign_in(b);
  auto online = [&] { return a.ok("server.status").at("online").as_bool(); };

  auto status = a.ok("server.publish", J(R"({"on":true,"name":"  Рабочий  "})"));
  EXPECT_TRUE(status.at("publishing").as_bool());
  EXPECT_EQ(str(status, "name"), "Рабочий");
  EXPECT_TRUE(status.at("sshReady").as_bool());
  ASSERT_TRUE(fixtures::wait_until(online, 15s));
  // A second publish replaces the first: one device listed.
  a.ok("server.publish", J(R"({"on":true,"name":"Рабочий"})"));
  ASSERT_TRUE(fixtures::wait_until(online, 15s));

  EXPECT_EQ(b.ok("server.peers"), J(R"({"added":1,"gone":0,"updated":0})"));
  EXPECT_EQ(a.ok("server.peers"), J(R"({"added":0,"gone":0,"updated":0})"));  // never itself
  auto hosts = b.ok("hosts.list").as_array();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(str(hosts[0], "origin"), "peer");
  EXPECT_EQ(str(hosts[0], "name"), "Рабочий");
  const std::string host_id = str(hosts[0], "id");
  auto device = hosts[0].as_object();
  json::Object change{{"id", host_id}, {"name", "Рабочий"}, {"hostname", device.at("hostname")}, {"port", 22},
                      {"username", "qtest"}, {"authKind", "key"}, {"keyPath", key->private_path.string()}};
  b.ok("hosts.update", change);

  auto opened = b.call("shell.open", json::Object{{"hostId", host_id}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.ok) << opened.message;
  const std::string session = str(opened.result, "sessionId");
  b.ok("shell.input", json::Object{{"sessionId", session}, {"data", util::encode_base64("echo relay-''ok\n")}});
  EXPECT_TRUE(b.wait_output(session, "relay-ok")) << b.output(session);
  b.ok("shell.close", json::Object{{"sessionId", session}});

  auto files = b.call("sftp.open", json::Object{{"hostId", host_id}});
  ASSERT_TRUE(files.ok) << files.message;
  auto listing = b.call("sftp.list", json::Object{{"sessionId", str(files.result, "sessionId")}, {"path", "/"}});
  ASSERT_TRUE(listing.ok) << listing.message;
  EXPECT_NE(json::write(listing.result).find("\"tmp\""), std::string::npos);

  EXPECT_EQ(b.ok("server.peers"), J(R"({"added":0,"gone":0,"updated":1})"));

  // The server goes away without a word: publishing goes offline and comes back with it.
  const auto port = hub->server->port();
  hub->server->stop();
  hub->server.reset();
  ASSERT_TRUE(fixtures::wait_until([&] { return !online(); }, 15s));
  auto back = start("hub", false, 22, fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(back->server);
  ASSERT_TRUE(fixtures::wait_until(online, 40s));
  EXPECT_EQ(b.ok("server.peers"), J(R"({"added":0,"gone":0,"updated":1})"));

  // Unpublished: the device leaves the list and its host is marked gone.
  EXPECT_FALSE(a.ok("server.publish", J(R"({"on":false})")).at("publishing").as_bool());
  ASSERT_TRUE(fixtures::wait_until([&] { return b.ok("server.peers").at("gone").as_int64() == 1; }, 15s));
  EXPECT_TRUE(gone_mark(b.ok("hosts.list").as_array()[0]));
  back->server->stop();
}

// ---- a scripted sync server --------------------------------------------------------------

struct Seen {
  std::string line;  // "GET /store/vault"
  std::string head;
  std::string body;
};

struct Answer {
  int status;
  std::string body;
  std::string extra = {};  // more header lines
};

// Plays a sync server: each request gets the answer its "METHOD PATH" names in `answers`
// (404 when none), and is kept.
class FakeHub {
 public:
  explicit FakeHub(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    auto peer = fixtures::ScriptedPeer::start([this](fixtures::PeerConn& conn) { serve(conn); }, 1000);
    if (!peer) throw std::runtime_error(peer.error().text());
    peer_ = std::move(*peer);
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", peer_->port()); }
  void answer(const std::string& line, Answer a) {
    std::lock_guard lock(lock_);
    answers_[line] = std::move(a);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(lock_);
    return seen_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.line);
    return out;
  }

 private:
  void serve(fixtures::PeerConn& conn) {
    Seen s;
    s.head = conn.read_until("\r\n\r\n");
    if (s.head.empty()) return;
    s.line = s.head.substr(0, s.head.find(" HTTP/"));
    const auto at = s.head.find("Content-Length: ");
    if (at != std::string::npos) s.body = conn.read(std::stoul(s.head.substr(at + 16)));
    Answer answer{404, ""};
    {
      std::lock_guard lock(lock_);
      if (auto it = answers_.find(s.line); it != answers_.end()) answer = it->second;
      seen_.push_back(std::move(s));
    }
    conn.write(fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", answer.status,
                           answer.body.size(), answer.extra, answer.body));
    conn.shutdown_send();
  }

  std::map<std::string, Answer> answers_;
  std::mutex lock_;
  std::vector<Seen> seen_;
  std::unique_ptr<fixtures::ScriptedPeer> peer_;
};

const Answer kHello{200, R"({"server":"orvanel","version":"1.2.10","canRegister":true})",
                    "Content-Type: application/json\r\n"};
const Answer kToken{200, R"({"token":"tok-1"})", "Content-Type: application/json\r\n"};

TEST(SyncAgainstAScriptedServer, AccountAnswersGiveTheirTexts) {
  auto core = start("core", true);
  test::RpcSocket rpc(core->server->port());
  struct Case {
    const char* what;
    std::map<std::string, Answer> answers;
    std::string url_tail;
    std::string want;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases{
      {"refused with a text", {{"GET /store/hello", kHello}, {"POST /store/login", {401, " Имя или пароль не те \n"}}},
       "", "Имя или пароль не те", {"GET /store/hello", "POST /store/login"}},
      {"refused without one", {{"GET /store/hello", kHello}, {"POST /store/login", {401, ""}}}, "",
       "Сервер не принял вход — войдите заново", {"GET /store/hello", "POST /store/login"}},
      {"unreadable entry", {{"GET /store/hello", kHello}, {"POST /store/login", {200, R"({"tok":1})"}}}, "",
       "непонятный ответ сервера: data did not match any variant of untagged enum Entry",
       {"GET /store/hello", "POST /store/login"}},
      {"a page, not a server", {{"GET /store/hello", {200, "<html></html>"}}}, "",
       "на этом адресе отвечает не сервер Orvanel: ", {"GET /store/hello"}},
      {"another server", {{"GET /store/hello", {200, R"({"server":"Orvanel","version":"1","canRegister":true})"}}}, "",
       "На этом адресе нет сервера Orvanel", {"GET /store/hello"}},
      {"no hello", {}, "", "На этом адресе нет сервера Orvanel", {"GET /store/hello"}},
      {"redirects are not followed", {{"GET /store/hello", {302, "", "Location: http://127.0.0.1:1/\r\n"}}}, "",
       "Сервер обмена ответил 302 Found", {"GET /store/hello"}},
      {"registration closed",
       {{"GET /store/hello", {200, R"({"server":"orvanel","version":"1","canRegister":false})"}}}, "/?token=W",
       "Этот сервер не пускает новых", {"GET /store/hello"}},
  };
  for (const auto& c : cases) {
    FakeHub hub(c.answers);
    auto answer = rpc.call("server.connect", json::Object{{"url", hub.base() + c.url_tail}, {"username", "anna"},
                                                          {"password", "password1"}});
    EXPECT_FALSE(answer.ok) << c.what;
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(answer.message.starts_with(c.want)) << c.what << ": " << answer.message;
    } else {
      EXPECT_EQ(answer.message, c.want) << c.what;
    }
    EXPECT_EQ(hub.lines(), c.requests) << c.what;
  }
  EXPECT_TRUE(rpc.ok("server.status").at("url").is_null());

  // A blank separate word falls back to the address's; a blank code is sent as "".
  FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/register", kToken}, {"POST /store/login", kToken}});
  rpc.ok("server.connect", json::Object{{"url", hub.base() + "/?join=J1"}, {"username", " anna "}, {"password", "p w"},
                                        {"secret", "  "}});
  rpc.ok("server.connect", json::Object{{"url", hub.base()}, {"username", "anna"}, {"password", "pw"}, {"code", " "}});
  auto seen = hub.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].line, "POST /store/register");
  EXPECT_EQ(seen[1].body, R"({"username":" anna ","password":"p w","secret":"J1"})");
  EXPECT_NE(seen[1].head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(seen[3].body, R"({"username":"anna","password":"pw","code":""})");
  EXPECT_EQ(rpc.ok("server.status").at("url"), json::Value(hub.base()));
}

TEST(SyncAgainstAScriptedServer, VaultAnswersGiveTheirTexts) {
  auto core = start("core", true);
  test::RpcSocket rpc(core->server->port());
  rpc.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  auto sign_in = [&](FakeHub& hub) {
    rpc.ok("server.connect", json::Object{{"url", hub.base()}, {"username", "anna"}, {"password", "pw"}});
  };

  {  // A failing pull does not push.
    FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/login", kToken}, {"GET /store/vault", {500, ""}}});
    sign_in(hub);
    EXPECT_EQ(rpc.call("sync.now").message, "Сервер обмена ответил 500 Internal Server Error");
    EXPECT_EQ(hub.lines(), (std::vector<std::string>{"GET /store/hello", "POST /store/login", "GET /store/vault"}));
    EXPECT_NE(hub.seen()[2].head.find("Authorization: Bearer tok-1\r\n"), std::string::npos);
    EXPECT_TRUE(rpc.ok("sync.status").at("lastSyncedAt").is_null());
  }
  {  // An empty vault body is no vault; a push that meets 404 names the server missing.
    FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/login", kToken}, {"GET /store/vault", {200, ""}}});
    sign_in(hub);
    EXPECT_EQ(rpc.ok("sync.pull"), J(R"({"applied":0})"));
    EXPECT_FALSE(rpc.ok("sync.status").at("lastSyncedAt").is_null());
    rpc.ok("hosts.create", J(R"({"name":"h","hostname":"192.0.2.10","port":22,"username":"u","authKind":"agent"})"));
    EXPECT_EQ(rpc.call("sync.push").message, "На этом адресе нет сервера Orvanel");
    EXPECT_EQ(rpc.call("sync.now").message, "На этом адресе нет сервера Orvanel");
    auto seen = hub.seen();
    ASSERT_EQ(seen.back().line, "PUT /store/vault");
    // The sealed bytes as they are: no content type, the snapshot's length plus the seal's 44.
    EXPECT_EQ(seen.back().head.find("Content-Type"), std::string::npos);
    EXPECT_GT(seen.back().body.size(), 44u);
  }
  {  // 401 for the vault; then a vault that opens but holds no snapshot.
    FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/login", kToken}, {"GET /store/vault", {401, ""}},
                 {"PUT /store/vault", {401, ""}}});
    sign_in(hub);
    EXPECT_EQ(rpc.call("sync.pull").message, "Сервер не принял вход — войдите заново");
    EXPECT_EQ(rpc.call("sync.push").message, "Сервер не принял вход — войдите заново");
  }
  {
    auto sealed = crypto::seal_with_passphrase("фраза", R"({"hosts":[{"name":"x"}]})").value();
    FakeHub hub({{"GET /store/hello", kHello},
                 {"POST /store/login", kToken},
                 {"GET /store/vault", {200, std::string(as_text(sealed))}}});
    sign_in(hub);
    auto broken = rpc.call("sync.pull");
    EXPECT_TRUE(broken.message.starts_with("Полка повреждена или от несовместимой версии: ")) << broken.message;
    EXPECT_NE(broken.message.find("`id`"), std::string::npos) << broken.message;
  }
}

// Newer wins by each device's own clock. A vault host stamped more than a minute after
// this machine's time is applied all the same, and the log names how far ahead it is;
// one within the minute is not called out.
TEST(SyncAgainstAScriptedServer, AHostStampedInTheFutureIsAppliedWithAWarning) {
  fixtures::TempDir logs("quorl-sync-clock");
  log::init(logs.path());
  auto core = start("core", true);
  test::RpcSocket rpc(core->server->port());
  rpc.ok("sync.setPassphrase", J(R"({"passphrase":"фраза"})"));
  const auto stamp = [](std::chrono::seconds ahead) {
    const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + ahead);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", at);
  };
  const auto host = [&](std::string id, std::string name, std::chrono::seconds ahead) {
    return fmt::format(R"({{"id":"{}","createdAt":"2026-01-01T00:00:00Z","updatedAt":"{}","name":"{}",)"
                       R"("hostname":"192.0.2.1","port":22,"username":"u","authKind":"agent"}})",
                       id, stamp(ahead), name);
  };
  const std::string snapshot = R"({"hosts":[)" + host("h-near", "near", 20s) + "," + host("h-far", "far", 10min) +
                               "," + host("h-late", "late", 130min) + "]}";
  auto sealed = crypto::seal_with_passphrase("фраза", snapshot).value();
  FakeHub hub({{"GET /store/hello", kHello},
               {"POST /store/login", kToken},
               {"GET /store/vault", {200, std::string(as_text(sealed))}}});
  rpc.ok("server.connect", json::Object{{"url", hub.base()}, {"username", "anna"}, {"password", "pw"}});
  EXPECT_EQ(rpc.ok("sync.pull"), J(R"({"applied":3})"));
  EXPECT_EQ(rpc.ok("hosts.list").as_array().size(), 3u);

  EXPECT_EQ(engine_warnings(logs.path() / "orvanel.log"), std::vector<std::string>{
                          "с полки пришли правки, сделанные по часам, что впереди часов этого компьютера на 2 ч 10 мин "
                          "(хост «late», всего таких хостов: 2) — при синхронизации побеждает более поздняя правка, "
                          "поэтому проверьте часы на своих устройствах"});
}

// The account's device list becomes device hosts: added, refreshed (the user name stays as
// first made), marked gone while missing (counted each time), and cleared when back.
TEST(SyncAgainstAScriptedServer, TheDeviceListReconcilesIntoDeviceHosts) {
  auto core = start("core", true);
  test::RpcSocket rpc(core->server->port());
  EXPECT_EQ(rpc.call("server.peers").message, "Сначала войдите на сервер Orvanel");
  FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/login", kToken}});
  rpc.ok("server.connect", json::Object{{"url", hub.base()}, {"username", "anna"}, {"password", "pw"}});

  const auto device = [](std::string id, std::string name, std::string login) {
    return fmt::format(R"({{"id":"{}","name":"{}","os":"macos","login":"{}","since":"2026-01-01T00:00:00Z"}})", id,
                       name, login);
  };
  struct Step {
    std::vector<std::string> listed;
    std::string want;
  };
  const std::vector<Step> steps{
      {{device("d1", "One", "")}, R"({"added":1,"gone":0,"updated":0})"},
      {{device("d1", "One2", "bob"), device("d2", "Two", "ann")}, R"({"added":1,"gone":0,"updated":1})"},
      {{device("d2", "Two", "ann")}, R"({"added":0,"gone":1,"updated":1})"},
      {{device("d2", "Two", "ann")}, R"({"added":0,"gone":1,"updated":1})"},
  };
  for (const auto& step : steps) {
    std::string body = "[";
    for (const auto& d : step.listed) body += (body.size() > 1 ? "," : "") + d;
    hub.answer("GET /agent/list", {200, body + "]", "Content-Type: application/json\r\n"});
    EXPECT_EQ(rpc.ok("server.peers"), J(step.want)) << body;
  }
  auto hosts = rpc.ok("hosts.list").as_array();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(str(hosts[0], "name"), "One2");
  EXPECT_EQ(str(hosts[0], "username"), "root");
  EXPECT_EQ(str(hosts[0], "hostname"), "d1");
  EXPECT_EQ(hosts[0].at("port"), json::Value(22));
  EXPECT_TRUE(gone_mark(hosts[0]));
  EXPECT_EQ(str(hosts[1], "username"), "ann");

  hub.answer("GET /agent/list", {200, "[" + device("d1", "One", "") + "]"});
  EXPECT_EQ(rpc.ok("server.peers"), J(R"({"added":0,"gone":1,"updated":1})"));
  EXPECT_FALSE(gone_mark(rpc.ok("hosts.list").as_array()[0]));

  hub.answer("GET /agent/list", {401, ""});
  EXPECT_EQ(rpc.call("server.peers").message, "Сервер ответил 401 Unauthorized");
  hub.answer("GET /agent/list", {200, "{}"});
  EXPECT_FALSE(rpc.call("server.peers").ok);
  auto seen = hub.seen();
  EXPECT_NE(seen.back().head.find("Authorization: Bearer tok-1\r\n"), std::string::npos);
}

// Publishing that was left on comes back when the core starts again; without an account it
// is refused but the name stays for the next start.
TEST(SyncAgainstAScriptedServer, PublishingComesBackAtStart) {
  auto core = start("core", true);
  {
    test::RpcSocket rpc(core->server->port());
    EXPECT_EQ(rpc.call("server.publish", J(R"({"on":true,"name":" "})")).message, "Сначала войдите на сервер Orvanel");
    EXPECT_FALSE(rpc.ok("server.status").at("publishing").as_bool());
    FakeHub hub({{"GET /store/hello", kHello}, {"POST /store/login", kToken}});
    rpc.ok("server.connect", json::Object{{"url", hub.base()}, {"username", "anna"}, {"password", "pw"}});
    auto status = rpc.ok("server.publish", J(R"({"on":true})"));
    EXPECT_TRUE(status.at("publishing").as_bool());
    EXPECT_FALSE(status.at("online").as_bool());  // the scripted server speaks no WebSocket
  }
  core->server->stop();
  core->server.reset();
  auto again = start("core", true);
  test::RpcSocket rpc(again->server->port());
  EXPECT_TRUE(rpc.ok("server.status").at("publishing").as_bool());
  EXPECT_EQ(rpc.ok("server.publish", J(R"({"on":false})")).at("publishing"), json::Value(false));
  EXPECT_EQ(rpc.ok("server.forget"), J(R"({"ok":true})"));
  EXPECT_TRUE(rpc.ok("server.status").at("url").is_null());
}

}  // namespace
}  // namespace quorl
