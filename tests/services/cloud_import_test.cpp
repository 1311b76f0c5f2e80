// The import of a cloud account into a profile, run against a stand-in of the provider:
// what the first run adds and skips, how later runs refresh, mark gone and bring back
// hosts, adopt a password, make one group per project, and that a refused token or a
// wrong profile writes nothing.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/import.hpp"
#include "cloud/timeweb.hpp"
#include "engine/cloud/cloud.hpp"
#include "engine/core.hpp"
#include "fixtures/temp_dir.hpp"
#include "json/json.hpp"
#include "loop.hpp"
#include "stand_in.hpp"
#include "store/store.hpp"

namespace quorl::engine::cloud {
namespace {

using testing::Answer;
using testing::Recorded;
using testing::StandIn;

// The provider's account as the stand-in serves it; the test changes it between runs.
struct Account {
  // Held by answer() while it reads, and by the first test while it swaps the data between runs.
  std::mutex lock;
  // A value other than 200 is sent for every path with an empty object, which is how a refused
  // token is played.
  int status = 200;
  std::string projects;
  std::map<std::string, std::string> project_servers;  // project id → its servers page
  std::string servers;
  std::string dedicated;

  // Routes on the target text. The exact `/api/v1/projects` is compared before the longer form
  // with a slash, and the two server lists are matched up to their `?`, so the query after it does
  // not matter.
  Answer answer(const Recorded& r) {
    std::lock_guard hold(lock);
    if (status != 200) return Answer{status, "{}"};
    const std::string& t = r.target;
    if (t == "/api/v1/projects") return Answer{200, projects};
    if (t.starts_with("/api/v1/projects/")) {
      // 17 is the length of "/api/v1/projects/". In "/api/v1/projects/10/resources/servers" the
      // next slash is at 19, so two characters, "10", are cut out.
      const auto id = t.substr(17, t.find('/', 17) - 17);
      // A project without an entry gets an empty list, not an error, so clearing the map leaves
      // the projects themselves in place.
      return Answer{200, project_servers.contains(id) ? project_servers[id] : R"({"servers":[]})"};
    }
    if (t.starts_with("/api/v1/servers?")) return Answer{200, servers};
    if (t.starts_with("/api/v1/dedicated-servers?")) return Answer{200, dedicated};
    return Answer{404, "нет"};
  }
};

// Decoys stand ahead of the right address: a private network first, then a main IPv6 in the public
// one. The blanks around root_pass check that it is trimmed.
const char* const kWeb =
    R"({"id":1,"name":"web","root_pass":"  pw1 ","networks":[{"type":"local","ips":[{"type":"ipv4","ip":"192.168.0.1","is_main":true}]},)"
    R"({"type":"public","ips":[{"type":"ipv6","ip":"2001:db8::1","is_main":true},{"type":"ipv4","ip":"203.0.113.1","is_main":true}]}]})";
const char* const kPrivateOnly = R"({"id":2,"name":"db","networks":[{"type":"local","ips":[{"type":"ipv4","ip":"10.1.1.1","is_main":true}]}]})";
const char* const kNotMain = R"({"id":4,"name":"side","networks":[{"type":"public","ips":[{"type":"ipv4","ip":"203.0.113.4","is_main":false}]}]})";

// A negative id and a network whose `ips` is null both have to be accepted; the usable address is
// in the second network. The caller picks the password: blanks in the first run, " newpw " in the
// second.
std::string blank(std::string_view root_pass) {
  return std::string(R"({"id":-3,"name":"blank","root_pass":")") + std::string(root_pass) +
         R"(","networks":[{"type":"public","ips":null},{"type":"public","ips":[{"type":"ipv4","ip":"203.0.113.3","is_main":true}]}]})";
}

class CloudImport : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.projects = R"({"projects":[{"id":10,"name":"Prod"},{"id":11,"name":"Empty"}]})";
    account_.project_servers["10"] = std::string(R"({"servers":[)") + kWeb + "]}";
    account_.servers = std::string(R"({"servers":[)") + kWeb + "," + kPrivateOnly + "," + blank("   ") + "," + kNotMain +
                       R"(],"meta":{"total":4}})";
    // d-none has an address of blanks and is to be skipped. d-lost names project 99, which the
    // project list lacks, so it is to arrive without a group.
    account_.dedicated =
        R"({"dedicated_servers":[{"id":5,"name":"d-none","ip":"  "},{"id":6,"name":"d-prod","ip":" 198.51.100.6 ","password":"dpw","project_id":10},)"
        R"({"id":7,"name":"d-lost","ip":"198.51.100.7","project_id":99}]})";
    auto core = Core::open(dir_.path(), true, true);
    ASSERT_TRUE(core) << core.error().text();
    core_ = *core;
    core_->part<quorl::cloud::timeweb::Endpoint>() = {stand_in_.base(), ""};
    profile_ = store().profiles().create(user_, model::ProfileKind::Timeweb, "Облако", "tw-token").value().id;
    scope_ = store::Scope::make(user_, profile_);
  }

  store::Store& store() { return core_->store(); }

  Result<json::Value> run(const std::string& profile_id) {
    return loop_.run(import_account(core_, *provider_of(model::ProfileKind::Timeweb), user_, profile_id));
  }

  // The reference points into the caller's vector and holds until that is refilled. An unknown
  // name marks the test as failed and returns the first host so that the test can go on, which
  // needs a list that is not empty; the size is asserted beforehand for that.
  const model::Host& host(const std::vector<model::Host>& hosts, std::string_view name) {
    for (const auto& h : hosts) {
      if (h.name == name) return h;
    }
    ADD_FAILURE() << "no host " << name;
    return hosts.front();
  }

  std::string password_of(const model::Host& h) {
    auto s = store().hosts().secrets(scope_, h.id).value();
    return s.password ? std::string(s.password->view()) : std::string("(none)");
  }

  Account account_;
  // Declared after account_, which its callback reads, so it is destroyed first and cannot call
  // into a dead account.
  StandIn stand_in_{[this](const Recorded& r) { return account_.answer(r); }};
  fixtures::TempDir dir_{"quorl-cloud-import"};
  testing::Loop loop_;
  std::shared_ptr<Core> core_;
  std::string user_{store::kLocalUserId};
  std::string profile_;
  store::Scope scope_;
};

json::Value counts(std::uint64_t added, std::uint64_t updated, std::uint64_t gone, std::uint64_t skipped) {
  return quorl::cloud::to_json(quorl::cloud::Counts{added, updated, gone, skipped});
}

TEST_F(CloudImport, RunsReconcileTheProfileWithTheAccount) {
  // Saved beforehand with its own icon and colour, to show below that the import uses the existing
  // group and leaves both alone.
  ASSERT_TRUE(store().groups().save(scope_, {"Prod", "star", "#000000"}));

  auto first = run(profile_);
  ASSERT_TRUE(first) << first.error().text();
  // Added are web, blank, d-prod and d-lost. Skipped for want of a usable address are db, side and
  // d-none.
  EXPECT_EQ(*first, counts(4, 0, 0, 3));
  EXPECT_EQ(json::write(*first), R"({"added":4,"gone":0,"skipped":3,"updated":0})");
  auto hosts = store().hosts().list(scope_).value();
  ASSERT_EQ(hosts.size(), 4u);
  const auto& web = host(hosts, "web");
  EXPECT_EQ(web.hostname, "203.0.113.1");  // the main IPv4 of the public network, not the IPv6 before it
  EXPECT_EQ(web.port, 22);
  EXPECT_EQ(web.group, "Prod");
  EXPECT_EQ(web.origin, model::OriginKind::Timeweb);
  EXPECT_EQ(web.authKind, model::AuthKind::Password);
  EXPECT_EQ(password_of(web), "pw1");
  EXPECT_EQ(host(hosts, "blank").authKind, model::AuthKind::Agent);  // a root password of blanks is none
  EXPECT_EQ(host(hosts, "blank").group, std::nullopt);
  EXPECT_EQ(host(hosts, "d-prod").hostname, "198.51.100.6");
  EXPECT_EQ(host(hosts, "d-prod").group, "Prod");
  EXPECT_EQ(host(hosts, "d-lost").group, std::nullopt);  // its project is not in the list
  auto index = store().hosts().origin_index(scope_, model::OriginKind::Timeweb).value();
  std::set<std::string> origins;
  for (const auto& [id, origin] : index) origins.insert(origin);
  // Cloud servers keep their id as the origin and dedicated ones get "ded-" before it, so equal
  // numbers from the two lists stay apart.
  EXPECT_EQ(origins, (std::set<std::string>{"1", "-3", "ded-6", "ded-7"}));
  auto groups = store().groups().list(scope_).value();
  // Empty has no servers and still becomes a group, with the default icon and colour.
  EXPECT_EQ(groups, (std::vector<model::HostGroup>{{"Empty", "folder", "#5b8def"}, {"Prod", "star", "#000000"}}));
  EXPECT_TRUE(store().profiles().get(user_, profile_).value().syncedAt);

  // web leaves the account; blank now reports a root password.
  {
    // The braces end the hold before the next run: answer() takes the same lock, so holding it
    // across run() would block the reply.
    std::lock_guard hold(account_.lock);
    account_.project_servers.clear();
    account_.servers = std::string(R"({"servers":[)") + kPrivateOnly + "," + blank(" newpw ") + "," + kNotMain + "]}";
  }
  auto second = run(profile_);
  ASSERT_TRUE(second) << second.error().text();
  // Updated are blank, d-prod and d-lost, gone is web, and the same three as before are skipped.
  EXPECT_EQ(*second, counts(0, 3, 1, 3));
  hosts = store().hosts().list(scope_).value();
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_TRUE(host(hosts, "web").originGoneAt);
  EXPECT_EQ(password_of(host(hosts, "web")), "pw1");  // a gone host keeps its secret
  EXPECT_EQ(password_of(host(hosts, "blank")), "newpw");  // adopted by the agent host
  // Copied out before the next run, to show that the mark keeps the time of the first absence.
  const auto gone_at = *host(hosts, "web").originGoneAt;

  auto third = run(profile_);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, counts(0, 3, 1, 3));  // counted again while it stays away
  EXPECT_EQ(host(store().hosts().list(scope_).value(), "web").originGoneAt, gone_at);

  {
    std::lock_guard hold(account_.lock);
    account_.servers = std::string(R"({"servers":[)") + kWeb + "]}";
  }
  auto back = run(profile_);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, counts(0, 3, 1, 1));  // web, d-prod, d-lost back; blank gone; d-none skipped
  hosts = store().hosts().list(scope_).value();
  EXPECT_FALSE(host(hosts, "web").originGoneAt);
  EXPECT_EQ(host(hosts, "web").group, std::nullopt);  // no project lists it any more
}

TEST_F(CloudImport, ARefusedTokenOrAWrongProfileWritesNothing) {
  account_.status = 401;
  EXPECT_EQ(run(profile_).error().text(), "Timeweb не признал токен: он неверный или отозван");
  EXPECT_TRUE(store().hosts().list(scope_).value().empty());
  EXPECT_TRUE(store().groups().list(scope_).value().empty());
  EXPECT_FALSE(store().profiles().get(user_, profile_).value().syncedAt);

  // The checks from here on fail locally: the unchanged request count at the end shows that the
  // provider was not asked.
  const auto before = stand_in_.requests().size();
  // Given a token so that the profile's kind is the sole reason for the refusal.
  auto local = store().profiles().create(user_, model::ProfileKind::Local, "Дом", "tw-token").value();
  EXPECT_EQ(run(local.id).error().text(), "Это не профиль Timeweb");
  auto bare = store().profiles().create(user_, model::ProfileKind::Timeweb, "Пусто", std::nullopt).value();
  EXPECT_EQ(run(bare.id).error().text(), "У этого профиля нет токена");
  EXPECT_EQ(run("missing").error().text(), "Профиль не найден");
  EXPECT_EQ(stand_in_.requests().size(), before);
}

// Which servers count as ready, for the probe and the import alike: the address of a cloud
// server is a main "ipv4" of a "public" network (types compared exactly), a dedicated
// server's its ip trimmed, not blank.
TEST(CloudAddress, ReadyServersAndTheirAddresses) {
  namespace tw = quorl::cloud::timeweb;
  auto cloud = [](std::vector<tw::Network> networks) {
    tw::Server s;
    s.networks = std::move(networks);
    return s;
  };
  const struct {
    tw::Server server;
    std::optional<std::string> address;
  } cloud_cases[] = {
      {cloud({{"public", {{"ipv4", "1.1.1.1", true}}}}), "1.1.1.1"},
      {cloud({{"public", {{"ipv4", "1.1.1.2", false}, {"ipv6", "2001:db8::2", true}}}}), std::nullopt},
      {cloud({{"private", {{"ipv4", "10.0.0.3", true}}}, {"public", {}}}), std::nullopt},
      {cloud({{"Public", {{"ipv4", "1.1.1.4", true}}}}), std::nullopt},
      {cloud({{"public", {}}, {"public", {{"ipv4", "1.1.1.5", false}, {"ipv4", "1.1.1.6", true}}}}), "1.1.1.6"},
      {cloud({}), std::nullopt},
  };
  // The expected address labels a failure, since the rows have no names.
  for (const auto& c : cloud_cases) EXPECT_EQ(quorl::cloud::timeweb::server_address(c.server), c.address) << c.address.value_or("-");

  // An absent ip and one made of blanks give the same result, no address.
  const struct {
    std::optional<std::string> ip;
    std::optional<std::string> address;
  } dedicated_cases[] = {
      {"1.2.3.4", "1.2.3.4"}, {"  ", std::nullopt}, {std::nullopt, std::nullopt}, {" 5.6.7.8 ", "5.6.7.8"}};
  for (const auto& c : dedicated_cases) {
    tw::DedicatedServer d;
    d.ip = c.ip;
    EXPECT_EQ(quorl::cloud::timeweb::dedicated_address(d), c.address) << c.ip.value_or("-");
  }
}

}  // namespace
}  // namespace quorl::engine::cloud
