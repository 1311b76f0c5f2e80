// Host groups and profiles.
#include "forwards/rules.hpp"
#include "memory/history.hpp"
#include "memory/places.hpp"
#include "memory/transfers.hpp"
#include "proxies/saved.hpp"
#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

using model::HostGroup;
using model::ProfileKind;

class ProfilesTest : public StoreTest {
 protected:
  // Scope pairs a user id with a profile id. Tests that need another profile build their own Scope
  // beside this one.
  Scope scope = Scope::make("u1", "default");
};

TEST_F(ProfilesTest, GroupValidation) {
  // The cases run in order against one store, so accepted rows stay behind. The list check after
  // the loop relies on just the first two being accepted.
  struct Case {
    HostGroup group;
    std::string error;  // empty: accepted
  } cases[] = {
      {{" Web ", " server ", " #5B8DEF "}, ""},
      {{"web", "server", "#5b8def"}, ""},
      {{"   ", "", "bad"}, "У группы должно быть название"},
      {{"x", "  ", "bad"}, "Не выбран значок"},
      {{"x", "i", "5b8def"}, "Цвет задаётся как #rrggbb"},
      {{"x", "i", "#5b8de"}, "Цвет задаётся как #rrggbb"},
      {{"x", "i", "#5b8deg"}, "Цвет задаётся как #rrggbb"},
      {{"x", "i", "#5b8def0"}, "Цвет задаётся как #rrggbb"},
  };
  // Only the first problem is reported, in the order name, icon, colour. The third row has all
  // three fields bad and gets the name error; the fourth has a blank icon and a bad colour and
  // gets the icon error. A colour needs "#" and exactly six hex digits once trimmed, so five
  // digits, seven digits or a "g" are refused.
  for (const auto& c : cases) {
    auto saved = store().groups().save(scope, c.group);
    EXPECT_EQ(error_text(saved), c.error) << c.group.name << "/" << c.group.color;
  }
  auto groups = store().groups().list(scope).value();
  // Names are compared with case, so "Web" and "web" are two groups. Fields are stored trimmed,
  // and the colour keeps the case it was typed in.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (HostGroup{"Web", "server", "#5B8DEF"}));
  EXPECT_EQ(groups[1], (HostGroup{"web", "server", "#5b8def"}));

  // Saving under the same trimmed name updates the group.
  ASSERT_TRUE(store().groups().save(scope, HostGroup{"web ", "db", "#000000"}));
  groups = store().groups().list(scope).value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1], (HostGroup{"web", "db", "#000000"}));
  EXPECT_TRUE(store().groups().list(Scope::make("u1", "p2")).value().empty());

  // Removal trims the name as saving does, and removing an unknown name still succeeds, so one
  // group is left.
  ASSERT_TRUE(store().groups().remove(scope, " web "));
  ASSERT_TRUE(store().groups().remove(scope, "missing"));
  EXPECT_EQ(store().groups().list(scope).value().size(), 1u);
}

TEST_F(ProfilesTest, DefaultFirstThenByCreationWithHostCounts) {
  ASSERT_TRUE(store().profiles().ensure_default("u1"));
  // A repeated call must succeed without adding a second row, or the list below would hold four
  // profiles.
  ASSERT_TRUE(store().profiles().ensure_default("u1"));
  auto b = store().profiles().create("u1", ProfileKind::Timeweb, " B ", "token-b").value();
  // Fixed dates make B older than A. Sorting by title would put A first, so the expected order can
  // only come from the creation time.
  raw().exec("UPDATE profiles SET created_at = '2030-01-01T00:00:00Z' WHERE id = '" + b.id + "'");
  auto a = store().profiles().create("u1", ProfileKind::Server, "A", std::nullopt).value();
  raw().exec("UPDATE profiles SET created_at = '2030-01-02T00:00:00Z' WHERE id = '" + a.id + "'");
  model::HostInput h;
  h.name = "h";
  ASSERT_TRUE(store().hosts().create(Scope::make("u1", b.id), h, model::OriginKind::Manual, std::nullopt));
  // Two hosts may share a name, and both count: B reports 2 hosts below.
  ASSERT_TRUE(store().hosts().create(Scope::make("u1", b.id), h, model::OriginKind::Manual, std::nullopt));

  auto list = store().profiles().list("u1").value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "default");
  EXPECT_EQ(list[0].title, "Локальный компьютер");
  EXPECT_EQ(list[0].kind, ProfileKind::Local);
  EXPECT_EQ(list[1].id, b.id);
  EXPECT_EQ(list[1].title, "B");
  EXPECT_EQ(list[1].kind, ProfileKind::Timeweb);
  EXPECT_EQ(list[1].hosts, 2);
  EXPECT_EQ(list[2].id, a.id);
  EXPECT_EQ(list[2].hosts, 0);

  EXPECT_EQ(store().profiles().token("u1", b.id).value().view(), "token-b");
  // A profile without a token gives an error, not an empty token.
  EXPECT_EQ(error_text(store().profiles().token("u1", a.id)), "У этого профиля нет токена");
  EXPECT_EQ(error_text(store().profiles().token("u1", "default")), "У этого профиля нет токена");
  // Another user's profile id reads as not found, the same answer as for an id that doesn't exist.
  EXPECT_EQ(error_text(store().profiles().get("u2", b.id)), "Профиль не найден");

  // An unknown kind falls back to Local instead of failing the read. This profile was created as
  // Server, so Local can't be a leftover value.
  raw().exec("UPDATE profiles SET kind = 'weird' WHERE id = '" + a.id + "'");
  EXPECT_EQ(store().profiles().get("u1", a.id).value().kind, ProfileKind::Local);

  // Every user gets a "default" profile of their own beside the other users' ones.
  ASSERT_TRUE(store().profiles().ensure_default("u2"));
  auto second = store().profiles().list("u2").value();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, "default");
  EXPECT_EQ(store().profiles().list("u1").value().size(), 3u);
}

TEST_F(ProfilesTest, TitlesAreTrimmedAndRequired) {
  EXPECT_EQ(error_text(store().profiles().create("u1", ProfileKind::Local, "  ", std::nullopt)),
            "У профиля должно быть название");
  ASSERT_TRUE(store().profiles().ensure_default("u1"));
  EXPECT_EQ(error_text(store().profiles().rename("u1", "default", " ")), "У профиля должно быть название");
  EXPECT_EQ(store().profiles().rename("u1", "default", " Дом ").value().title, "Дом");
  // Ensuring the default profile again must not reset a title the user has changed.
  ASSERT_TRUE(store().profiles().ensure_default("u1"));
  EXPECT_EQ(store().profiles().get("u1", "default").value().title, "Дом");
  EXPECT_EQ(error_text(store().profiles().rename("u1", "nope", "x")), "Профиль не найден");

  ASSERT_TRUE(store().profiles().mark_synced("u1", "default"));
  // Marking an unknown profile as synced succeeds quietly, while renaming one is an error.
  ASSERT_TRUE(store().profiles().mark_synced("u1", "nope"));
  EXPECT_TRUE(store().profiles().get("u1", "default").value().syncedAt);
}

TEST_F(ProfilesTest, DeletingAProfileTakesItsHostsWithTheirRowsAndLeavesTheRest) {
  auto p = store().profiles().create("u1", ProfileKind::Timeweb, "cloud", std::nullopt).value();
  auto ps = Scope::make("u1", p.id);
  model::HostInput h;
  h.name = "h";
  auto host = store().hosts().create(ps, h, model::OriginKind::Manual, std::nullopt).value();
  // This host lives in the default profile and must survive. It has the same name as the deleted
  // one, so only the id tells them apart.
  auto keep = store().hosts().create(scope, h, model::OriginKind::Manual, std::nullopt).value();
  ASSERT_TRUE(store().groups().save(ps, HostGroup{"g", "i", "#000000"}));
  ASSERT_TRUE(store().groups().save(scope, HostGroup{"g", "i", "#000000"}));
  ASSERT_TRUE(store().host_keys().check(host.id, "SHA256:x"));
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", host.id, "/etc"));
  // A transfer of another profile that points at the deleted host goes too.
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).note(scope, model::TransferMove{keep.id, "/a", host.id, "/b", {}}));
  // This transfer names no host on either side, so only its profile can cause it to be removed.
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).note(ps, model::TransferMove{std::nullopt, "/a", std::nullopt, "/b", {}}));
  ASSERT_TRUE(quorl::forwards::Rules(store().database()).save(ps, std::nullopt, model::ForwardInput{host.id, "f", "", 1, "d", 2}));
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", host.id, "ls"));
  model::ProxyInput proxy;
  proxy.label = "px";
  ASSERT_TRUE(quorl::proxies::SavedProxies(store().database()).create(ps, proxy, model::ProxySource::Manual, std::nullopt));

  // Both refused removals must leave the profile in place, which the get below confirms before the
  // real removal.
  EXPECT_EQ(error_text(store().profiles().remove("u1", "default")), "Локальный профиль удалить нельзя");
  EXPECT_EQ(error_text(store().profiles().remove("u2", p.id)), "Профиль не найден");
  EXPECT_TRUE(store().profiles().get("u1", p.id));
  ASSERT_TRUE(store().profiles().remove("u1", p.id));

  EXPECT_EQ(error_text(store().profiles().get("u1", p.id)), "Профиль не найден");
  // With one row left, group_concat yields just that id, so one comparison proves both how many
  // hosts remain and which one.
  EXPECT_EQ(raw().one("SELECT group_concat(id) FROM hosts"), keep.id);
  EXPECT_EQ(raw().one("SELECT group_concat(profile_id) FROM host_groups"), "default");
  EXPECT_EQ(raw().one("SELECT count(*) FROM host_keys"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM places"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM transfers"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM forwards"), "0");
  // History and proxies outlive the profile: the command noted for the deleted host and the proxy
  // saved in the deleted profile are both still there.
  EXPECT_EQ(raw().one("SELECT count(*) FROM history"), "1");
  EXPECT_EQ(raw().one("SELECT count(*) FROM proxies"), "1");
}

}  // namespace
}  // namespace quorl::store::testing
