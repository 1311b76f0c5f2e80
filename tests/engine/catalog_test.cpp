// Hosts, groups and profiles through the channel.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "engine/catalog/host_list_cache.hpp"
#include "engine/sync/part.hpp"
#include "harness.hpp"
#include "records/forms.hpp"
#include "store/store.hpp"

namespace quorl::engine {
namespace {

using testing::Client;
using testing::Harness;
using testing::J;

// A host with a stored secret. Tests create it more than once in the same profile, so neither name
// nor address has to be unique.
constexpr const char* kHost =
    R"({"name":"web","hostname":"10.0.0.1","port":22,"username":"root","authKind":"password","password":"pw"})";

std::string text_of(const json::Value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

TEST(Hosts, CreateListUpdateRevealDelete) {
  Harness h;
  auto c = h.signed_in();
  auto created = c.ok("hosts.create", kHost);
  const std::string id = text_of(created, "id");
  EXPECT_EQ(text_of(created, "origin"), "manual");
  // The reply leaves the secret out; the test gets it through hosts.reveal instead.
  EXPECT_FALSE(created.as_object().contains("password"));

  auto list = c.ok("hosts.list");
  ASSERT_EQ(list.as_array().size(), 1u);
  // The listed entry equals the create reply in full, so a client can show that reply without
  // listing again.
  EXPECT_EQ(list.as_array()[0], created);

  // An update without a password keeps the stored one; the id rides beside the record.
  auto updated = c.ok("hosts.update", R"({"id":")" + id +
                                          R"(","name":"web2","hostname":"h","port":2222,"username":"u","authKind":"password"})");
  EXPECT_EQ(text_of(updated, "name"), "web2");
  // The password survived although the update changed every plain field. The passphrase was never
  // given and reads as null, with its key still present.
  EXPECT_EQ(c.ok("hosts.reveal", R"({"id":")" + id + R"("})"), J(R"({"password":"pw","passphrase":null})"));

  EXPECT_EQ(c.ok("hosts.delete", R"({"id":")" + id + R"("})"), json::Value(nullptr));
  EXPECT_TRUE(c.ok("hosts.list").as_array().empty());
  // Deleting the same id again is an error, not a silent success.
  EXPECT_EQ(c.error_of("hosts.delete", R"({"id":")" + id + R"("})"), "Хост не найден");
}

// Builds input for writes that go straight to the store, past the channel. The default Agent kind
// needs no password. Id and origin are not part of it; the store calls take them separately.
model::HostInput input_named(std::string name, model::AuthKind auth = model::AuthKind::Agent) {
  model::HostInput in;
  in.name = std::move(name);
  in.hostname = "10.0.0.9";
  in.port = 22;
  in.username = "root";
  in.authKind = auth;
  return in;
}

// The listing is kept between calls; whatever path writes a row, the next listing shows
// it, exactly as the rows read afresh give it.
TEST(Hosts, ListAfterEveryKindOfWriteShowsTheWrite) {
  Harness h;
  auto c = h.signed_in();
  const std::string web = text_of(c.ok("hosts.create", kHost), "id");
  store::Store& store = h.core().store();
  // Taken from the channel, so the direct store writes land in the same user and profile that
  // hosts.list reads.
  const auto scope = *c.conn()->scope();
  // A row that came from a provider; the provider cases below change it by its id.
  auto cloud = store.hosts().create(scope, input_named("cloud"), model::OriginKind::Timeweb, "srv-1");
  ASSERT_TRUE(cloud);
  // Reads the rows from the store without going through the kept listing, and gives the reference
  // that each channel reply is compared with. It has to be called again after every write.
  auto fresh = [&] { return records::form(store.hosts().list(scope).value()); };

  struct Case {
    const char* write;
    std::function<void()> run;
  };
  // The cases run in this order on one database and build on each other: "web" is updated and
  // touched before the last case deletes it, so that case has to stay behind the others that use
  // it.
  const Case cases[] = {
      {"update over the channel",
       [&] {
         c.ok("hosts.update",
              R"({"id":")" + web + R"(","name":"web2","hostname":"h","port":2222,"username":"u","authKind":"agent"})");
       }},
      {"create from another channel of the user",
       [&] {
         // This channel gets its user set directly, without a login, and no profile is chosen. Its
         // host shows up in the first channel's listing because both stand on the default profile.
         auto other = h.client();
         other.conn()->set_user(*c.conn()->user());
         other.ok("hosts.create", R"({"name":"b","hostname":"10.0.0.2","port":22,"username":"u","authKind":"agent"})");
       }},
      {"import of many at once",
       [&] {
         // create_all takes pointers, so both inputs need to be named variables that live through
         // the call.
         auto one = input_named("imp-1"), two = input_named("imp-2");
         ASSERT_TRUE(store.hosts().create_all(scope, {&one, &two}, model::OriginKind::Peer));
       }},
      {"sync pull",
       [&] {
         // Unlike create, this call takes the row's id and its two dates from the caller.
         ASSERT_TRUE(store.hosts().apply_synced(scope, "11111111-2222-4333-8444-555555555555", input_named("pulled"),
                                                "2020-01-01T00:00:00Z", "2020-01-02T00:00:00Z"));
       }},
      {"provider refresh",
       [&] { ASSERT_TRUE(store.hosts().refresh_origin(scope, cloud->id, "cloud2", "h2", 2, "G")); }},
      {"provider no longer lists it", [&] { ASSERT_TRUE(store.hosts().mark_origin_gone(scope, cloud->id)); }},
      {"password taken from the provider",
       [&] { ASSERT_TRUE(store.hosts().adopt_origin_password(scope, cloud->id, "pw").value()); }},
      {"used for a connection", [&] { ASSERT_TRUE(store.hosts().touch(scope, web)); }},
      {"another connection to the same database",
       [&] {
         // A separate Store on the same directory writes without the core's own store object
         // taking part. A cache that only listened to its own store would miss this change and
         // serve the old listing.
         auto second = store::Store::open(h.dir());
         ASSERT_TRUE(second) << second.error().text();
         ASSERT_TRUE((*second)->hosts().create(scope, input_named("elsewhere"), model::OriginKind::Manual,
                                               std::nullopt));
       }},
      {"delete over the channel", [&] { c.ok("hosts.delete", R"({"id":")" + web + R"("})"); }},
  };
  ASSERT_EQ(c.ok("hosts.list"), fresh());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.write);
    // Also fills the cache with the state before the write. Without this a missed write could go
    // unnoticed, as there would be no stale copy to serve.
    const auto before = c.ok("hosts.list");
    // A failed ASSERT inside a case leaves only its lambda, not the test. The comparison of the
    // rows below then stops the loop if nothing was written.
    test.run();
    const auto after = fresh();
    ASSERT_NE(after, before);  // the write shows in the rows
    EXPECT_EQ(c.ok("hosts.list"), after);
    EXPECT_EQ(c.ok("hosts.list"), after);  // and again, from what was kept
  }
}

// A handful of listings is kept, within a byte bound, and a write drops them all.
TEST(Hosts, KeptListingsAreBoundedAndDroppedByWrites) {
  Harness h;
  auto c = h.signed_in();
  // The cache that belongs to this core, the same one that serves hosts.list on the channel.
  auto& kept = h.core().part<catalog::HostListCache>();
  std::vector<std::string> profiles{"default"};
  // Six more besides "default" make seven scopes. The check on entries needs kMaxEntries to be
  // seven at most, and shows that old listings are pushed out only when it is smaller. Raise this
  // count along with that limit.
  for (int i = 0; i < 6; ++i)
    profiles.push_back(
        text_of(c.ok("profiles.create", R"({"kind":"local","title":"P)" + std::to_string(i) + R"("})"), "id"));
  for (const auto& id : profiles) {
    // hosts.create writes to the profile in use, so each profile has to be switched to first to
    // get its host.
    c.ok("profiles.use", R"({"id":")" + id + R"("})");
    c.ok("hosts.create", kHost);
  }
  // Switched on the channel alone: profiles.use writes the last profile, and any write
  // drops what was kept.
  for (const auto& id : profiles) {
    c.conn()->set_profile(id);
    const auto first = c.ok("hosts.list");
    // The second call finds the listing just kept and has to give the same value as the first.
    EXPECT_EQ(c.ok("hosts.list"), first);
  }
  EXPECT_EQ(kept.entries(), catalog::HostListCache::kMaxEntries);
  EXPECT_GT(kept.bytes(), 0u);
  EXPECT_LE(kept.bytes(), catalog::HostListCache::kMaxBytes);

  // Even a write to another table drops every kept host listing. One more hosts.list then keeps a
  // single entry again, which is why the count falls to one.
  c.ok("groups.save", R"({"name":"Prod","icon":"dns","color":"#aabbcc"})");
  c.ok("hosts.list");
  EXPECT_EQ(kept.entries(), 1u);

  // A reply beyond the byte bound is not kept; one that is no text is not kept either.
  catalog::HostListCache cache;
  // From here a cache of its own is tested directly, with stamps made by hand instead of read from
  // a database. A listing is found only under the stamp it was kept with.
  const store::ChangeStamp at{1, 1};
  // One byte over the limit, the smallest text that must be refused.
  const std::string big(catalog::HostListCache::kMaxBytes + 1, ' ');
  cache.keep(store::Scope::make("u", "big"), at, json::prewritten(big));
  cache.keep(store::Scope::make("u", "tree"), at, json::Value(json::Array{}));
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  cache.keep(store::Scope::make("u", "p"), at, json::prewritten(std::string_view("[]")));
  // Every listing served from the cache shares the one kept text.
  const auto once = cache.find(store::Scope::make("u", "p"), at);
  const auto twice = cache.find(store::Scope::make("u", "p"), at);
  ASSERT_TRUE(once && twice);
  ASSERT_TRUE(json::prewritten_text(*once) && json::prewritten_text(*twice));
  EXPECT_EQ(*json::prewritten_text(*once), "[]");
  EXPECT_EQ(json::prewritten_text(*once)->data(), json::prewritten_text(*twice)->data());
  // A different stamp means that the database has changed since the listing was kept, so the
  // lookup misses.
  EXPECT_FALSE(cache.find(store::Scope::make("u", "p"), store::ChangeStamp{2, 1}));
  // The miss also threw the outdated text away: the two bytes of "[]" are no longer counted.
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(Profiles, EveryAccountOfOneCoreHasItsOwnDefaultProfileAndHosts) {
  // No local user is set up, so both channels belong to real accounts in one core.
  Harness h(testing::CoreOptions{.local = false, .ensure_user = false});
  auto ann = h.signed_in("ann", "pw-ann");
  auto bob = h.signed_in("bob", "pw-bob");
  ann.ok("hosts.create", kHost);
  ASSERT_EQ(ann.ok("profiles.list").at("profiles").as_array().size(), 1u);
  auto bobs = bob.ok("profiles.list").at("profiles");
  ASSERT_EQ(bobs.as_array().size(), 1u);
  // Both accounts have a profile with the id "default". The id is unique only within a user, so
  // any lookup needs the user and the profile together.
  EXPECT_EQ(text_of(bobs.as_array()[0], "id"), "default");
  EXPECT_EQ(bob.ok("profiles.use", R"({"id":"default"})"), json::Value(nullptr));
  // Ann's host sits in a profile of the same id, yet Bob sees none.
  EXPECT_TRUE(bob.ok("hosts.list").as_array().empty());
  bob.ok("hosts.create", R"({"name":"b","hostname":"10.0.0.2","port":22,"username":"u","authKind":"agent"})");
  EXPECT_EQ(bob.ok("hosts.list").as_array().size(), 1u);
  auto work = bob.ok("profiles.create", R"({"kind":"local","title":"Work"})");
  bob.ok("profiles.use", R"({"id":")" + text_of(work, "id") + R"("})");
  // A new profile starts empty, although Bob's default profile holds a host by now.
  EXPECT_TRUE(bob.ok("hosts.list").as_array().empty());
  // Ann's catalogue is untouched by bob's.
  EXPECT_EQ(ann.ok("profiles.list").at("profiles").as_array().size(), 1u);
  auto anns = ann.ok("hosts.list");
  ASSERT_EQ(anns.as_array().size(), 1u);
  EXPECT_EQ(text_of(anns.as_array()[0], "name"), "web");
}

TEST(Hosts, RevealOfAnAgentHostOrAnotherProfilesHostIsEmpty) {
  Harness h;
  auto c = h.signed_in();
  auto agent = c.ok("hosts.create", R"({"name":"a","hostname":"h","port":22,"username":"u","authKind":"agent"})");
  // A host without secrets is not an error: both keys come back as null.
  EXPECT_EQ(c.ok("hosts.reveal", R"({"id":")" + text_of(agent, "id") + R"("})"),
            J(R"({"password":null,"passphrase":null})"));
  // Created while "default" is in use, before the switch to "Work" below.
  auto other = c.ok("hosts.create", kHost);
  auto profile = c.ok("profiles.create", R"({"kind":"local","title":"Work"})");
  c.ok("profiles.use", R"({"id":")" + text_of(profile, "id") + R"("})");
  // This host does have the password "pw", but in the profile just left. The reply is the same as
  // for a host with no secrets, so it does not tell that the id exists elsewhere.
  EXPECT_EQ(c.ok("hosts.reveal", R"({"id":")" + text_of(other, "id") + R"("})"),
            J(R"({"password":null,"passphrase":null})"));
  // Update treats the same id differently from reveal: outside the current profile it reports that
  // the host was not found.
  EXPECT_EQ(c.error_of("hosts.update", R"({"id":")" + text_of(other, "id") +
                                           R"(","name":"x","hostname":"h","port":1,"username":"u","authKind":"agent"})"),
            "Хост не найден");
}

// The background sync after a host change starts for server profiles always and for
// other profiles when the user turned it on; a failed change starts none.
TEST(Hosts, ChangesStartTheAutomaticSyncWhenItIsOn) {
  Harness h;
  std::atomic<int> started{0};
  std::vector<std::string> profiles;
  std::mutex profiles_lock;
  // Stands in for the real sync and only notes the calls. The counter and the list may be touched
  // from another thread, hence the atomic and the lock. The counts are read right after each
  // request, so the starter has to be called before the reply returns.
  sync::set_starter(h.core(), [&](std::shared_ptr<Conn>, Scope scope) {
    std::lock_guard lock(profiles_lock);
    profiles.push_back(scope.profile_id);
    ++started;
  });
  auto c = h.signed_in();
  auto host = c.ok("hosts.create", kHost);
  // Automatic sync is off until the user turns it on, so the first host starts nothing.
  EXPECT_EQ(started, 0);

  c.ok("sync.setAuto", R"({"on":true})");
  c.ok("hosts.create", kHost);
  EXPECT_EQ(started, 1);
  // An unknown id makes the update fail, and the count stays at one.
  EXPECT_FALSE(c.call_text("hosts.update",
                           R"({"id":"nope","name":"x","hostname":"h","port":1,"username":"u","authKind":"agent"})"));
  EXPECT_EQ(started, 1);
  // A delete starts a sync just as a create does.
  c.ok("hosts.delete", R"({"id":")" + text_of(host, "id") + R"("})");
  EXPECT_EQ(started, 2);

  c.ok("sync.setAuto", R"({"on":false})");
  auto user = c.conn()->user();
  // Made in the store directly and then chosen with profiles.use, so that the next host goes to a
  // server profile.
  auto server = h.core().store().profiles().create(user->id, model::ProfileKind::Server, "Sync", std::nullopt);
  ASSERT_TRUE(server);
  c.ok("profiles.use", R"({"id":")" + server->id + R"("})");
  c.ok("hosts.create", kHost);
  // The setting is off again, so this third start comes from the kind of the profile alone.
  EXPECT_EQ(started, 3);
  std::lock_guard lock(profiles_lock);
  // In order: the second create, the delete, and the create in the server profile. The first
  // create and the failed update left no entry.
  EXPECT_EQ(profiles, (std::vector<std::string>{"default", "default", server->id}));
}

TEST(Groups, SaveListDelete) {
  Harness h;
  auto c = h.signed_in();
  // The name is trimmed before saving, so " Prod " is stored and returned as "Prod".
  EXPECT_EQ(c.ok("groups.save", R"({"name":" Prod ","icon":"dns","color":"#aabbcc"})"),
            J(R"({"name":"Prod","icon":"dns","color":"#aabbcc"})"));
  EXPECT_EQ(c.error_of("groups.save", R"({"name":"x","icon":"dns","color":"red"})"), "Цвет задаётся как #rrggbb");
  // The group "x" with the bad colour was not saved; the check comes before the write.
  EXPECT_EQ(c.ok("groups.list"), J(R"([{"name":"Prod","icon":"dns","color":"#aabbcc"}])"));
  EXPECT_EQ(c.ok("groups.delete", R"({"name":"Prod"})"), json::Value(nullptr));
  EXPECT_EQ(c.ok("groups.list"), J("[]"));
}

// The last profile is remembered for the user, not for the channel. A new channel takes it up when
// it first asks for the list.
TEST(Profiles, TheFirstListOfAChannelRestoresTheLastProfile) {
  Harness h;
  auto c = h.signed_in("ann", "pw");
  auto first = c.ok("profiles.list");
  EXPECT_EQ(text_of(first, "current"), "default");
  ASSERT_EQ(first.at("profiles").as_array().size(), 1u);

  auto work = c.ok("profiles.create", R"({"kind":"local","title":"Work"})");
  const std::string work_id = text_of(work, "id");
  EXPECT_EQ(c.conn()->profile(), "default");  // creating does not switch
  c.ok("profiles.use", R"({"id":")" + work_id + R"("})");

  auto user = *c.conn()->user();
  // Two rounds, because restoring must not use up the remembered profile: the second new channel
  // gets it as well.
  for (int i = 0; i < 2; ++i) {
    auto again = h.client();
    again.conn()->set_user(user);
    EXPECT_EQ(text_of(again.ok("profiles.list"), "current"), work_id);
  }

  // Deleted from one channel, it is no longer restored on the next.
  auto other = h.client();
  other.conn()->set_user(user);
  // A channel cannot delete the profile it stands on. This one has not asked for the list, so it
  // is still on the default and may delete "Work", even though the first channel is using it.
  other.ok("profiles.delete", R"({"id":")" + work_id + R"("})");
  auto next = h.client();
  next.conn()->set_user(user);
  EXPECT_EQ(text_of(next.ok("profiles.list"), "current"), "default");
}

TEST(Profiles, UseRenameDeleteErrors) {
  Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(c.error_of("profiles.use", R"({"id":"nope"})"), "Профиль не найден");
  // A failed switch leaves the channel on the profile it had.
  EXPECT_EQ(c.conn()->profile(), "default");

  auto work = c.ok("profiles.create", R"({"kind":"server","title":"Work"})");
  const std::string id = text_of(work, "id");
  // Rename trims the title, as groups.save does with names.
  EXPECT_EQ(text_of(c.ok("profiles.rename", R"({"id":")" + id + R"(","title":" Job "})"), "title"), "Job");
  c.ok("profiles.use", R"({"id":")" + id + R"("})");
  EXPECT_EQ(c.error_of("profiles.delete", R"({"id":")" + id + R"("})"), "Сначала переключитесь на другой профиль");
  // The channel stands on the other profile here, so this refusal comes from the id "default"
  // itself and not from the profile being in use.
  EXPECT_EQ(c.error_of("profiles.delete", R"({"id":"default"})"), "Локальный профиль удалить нельзя");
  // Moving away is all it takes: the delete refused above now succeeds.
  c.ok("profiles.use", R"({"id":"default"})");
  EXPECT_EQ(c.ok("profiles.delete", R"({"id":")" + id + R"("})"), json::Value(nullptr));
}

TEST(Profiles, CreateChecksKindAndToken) {
  Harness h;
  auto c = h.signed_in();
  // Kinds are matched with their case: "Timeweb" is unknown, while "timeweb" below gets as far as
  // the token check.
  EXPECT_EQ(c.error_of("profiles.create", R"({"kind":"Timeweb","title":"T"})"), "Неизвестный вид профиля");
  // A token of spaces counts as none for this kind.
  EXPECT_EQ(c.error_of("profiles.create", R"({"kind":"timeweb","title":"T","token":"   "})"), "Нужен API-токен Timeweb");
  // A title of spaces is refused like an empty one.
  EXPECT_EQ(c.error_of("profiles.create", R"({"kind":"local","title":"  "})"), "У профиля должно быть название");

  // A local profile needs no token but accepts one, and the token is stored with it.
  auto made = c.ok("profiles.create", R"({"kind":"local","title":"Home","token":" tok "})");
  EXPECT_EQ(text_of(made, "kind"), "local");
  EXPECT_EQ(made.at("hosts"), json::Value(0));
  auto token = h.core().store().profiles().token(c.conn()->user()->id, text_of(made, "id"));
  ASSERT_TRUE(token) << token.error().text();
  // The token comes back with its spaces. Blankness is checked for a timeweb profile, but the text
  // itself is stored untrimmed, unlike group names and profile titles.
  EXPECT_EQ(token->view(), " tok ");
}

}  // namespace
}  // namespace quorl::engine
