// Hosts: the secret merge, reading rows, deletion, origin bookkeeping and sync.
#include <functional>
#include <chrono>
#include <map>
#include <set>

#include "forwards/rules.hpp"
#include "memory/history.hpp"
#include "memory/places.hpp"
#include "memory/transfers.hpp"
#include "store/clock.hpp"
#include "store_fixture.hpp"
#include "sync/settings.hpp"

namespace quorl::store::testing {
namespace {

using model::AuthKind;
using model::HostInput;
using model::OriginKind;
using OptText = std::optional<std::string>;

// Gives a complete host without any secret, so a test states just the fields it is about. Password
// and passphrase stay none, which an update reads as "not given".
HostInput host_input(std::string name, AuthKind auth = AuthKind::Password) {
  HostInput h;
  h.name = std::move(name);
  h.hostname = "example.org";
  h.port = 22;
  h.username = "root";
  h.authKind = auth;
  return h;
}

// A null pointer becomes none while "" becomes a present but empty secret. The merge cases depend
// on that difference.
std::optional<Secret> opt(const char* s) { return s ? std::optional<Secret>(Secret(std::string_view(s))) : std::nullopt; }
// The way back for comparisons: none stays apart from an empty text, so a lost password cannot
// pass for an empty one.
OptText text_of(const std::optional<Secret>& s) { return s ? OptText(std::string(s->view())) : std::nullopt; }

class HostsTest : public StoreTest {
 protected:
  Scope scope = Scope::make("u1", "default");
};

// Each case creates a host with the secrets it had before, updates it, and reads the result back
// through secrets(), so the merge is checked on what was stored and not on what update returned.
TEST_F(HostsTest, SecretMergeOnUpdate) {
  struct Case {
    const char* what;
    AuthKind before_auth;
    // Null in this and the other secret columns means that the form sent nothing, which is not the
    // same as an empty text.
    const char* before_password;
    const char* before_passphrase;
    // The kind after the update decides which secret may remain: Password keeps a password, Key
    // keeps a passphrase, Agent keeps neither. A host going from Password "old" to Key with "pw"
    // and "phrase" ends with "phrase" alone.
    AuthKind auth;
    // Null keeps the stored password as long as the kind stays Password; a present value replaces
    // it, the empty one included.
    const char* password;
    const char* passphrase;
    // Drops what was stored before the new values are applied, so a password sent along with it is
    // kept: "old" with forget and "new" ends as "new".
    bool forget;
    OptText password_after;
    OptText passphrase_after;
  } cases[] = {
      {"no password keeps the old one", AuthKind::Password, "old", nullptr, AuthKind::Password, nullptr, nullptr, false,
       "old", std::nullopt},
      {"a new password replaces", AuthKind::Password, "old", nullptr, AuthKind::Password, "new", nullptr, false, "new",
       std::nullopt},
      {"an empty password is a password", AuthKind::Password, "old", nullptr, AuthKind::Password, "", nullptr, false, "",
       std::nullopt},
      {"forget drops it", AuthKind::Password, "old", nullptr, AuthKind::Password, nullptr, nullptr, true, std::nullopt,
       std::nullopt},
      {"forget with a new one stores the new one", AuthKind::Password, "old", nullptr, AuthKind::Password, "new",
       nullptr, true, "new", std::nullopt},
      {"to key drops the password", AuthKind::Password, "old", nullptr, AuthKind::Key, nullptr, nullptr, false,
       std::nullopt, std::nullopt},
      {"to key keeps only a new phrase", AuthKind::Password, "old", nullptr, AuthKind::Key, "pw", "phrase", false,
       std::nullopt, "phrase"},
      {"key keeps its phrase", AuthKind::Key, nullptr, "phrase", AuthKind::Key, nullptr, nullptr, false, std::nullopt,
       "phrase"},
      {"to agent drops everything", AuthKind::Key, nullptr, "phrase", AuthKind::Agent, "pw", "p2", false, std::nullopt,
       std::nullopt},
  };
  // The hosts of earlier cases stay in the table, so the raw query below has to name the id.
  for (const auto& c : cases) {
    auto first = host_input("h", c.before_auth);
    first.password = opt(c.before_password);
    first.passphrase = opt(c.before_passphrase);
    auto host = store().hosts().create(scope, first, OriginKind::Manual, std::nullopt).value();
    auto next = host_input("h2", c.auth);
    next.password = opt(c.password);
    next.passphrase = opt(c.passphrase);
    next.forgetSecret = c.forget;
    auto updated = store().hosts().update(scope, host.id, next);
    ASSERT_TRUE(updated) << c.what << ": " << error_text(updated);
    auto secrets = store().hosts().secrets(scope, host.id).value();
    EXPECT_EQ(text_of(secrets.password), c.password_after) << c.what;
    EXPECT_EQ(text_of(secrets.passphrase), c.passphrase_after) << c.what;
    // With no secret left the column must be NULL, not an encrypted empty record. The comparison
    // below asks whether a value is present and not whether it has text, so an empty password
    // still expects a blob.
    bool has_blob = raw().one("SELECT secret IS NOT NULL FROM hosts WHERE id = '" + host.id + "'") == "1";
    EXPECT_EQ(has_blob, c.password_after || c.passphrase_after) << c.what;
  }
}

TEST_F(HostsTest, CreateStoresOnlyTheSecretOfItsAuthKind) {
  // Both secrets are given to a host that logs in with a key, so the password has to be dropped on
  // the way in.
  auto input = host_input("k", AuthKind::Key);
  input.password = secret("pw");
  input.passphrase = secret("phrase");
  input.forgetSecret = true;  // no effect on creation
  input.tags = {"a", "b"};
  input.keyPath = "~/.ssh/id";
  auto host = store().hosts().create(scope, input, OriginKind::Manual, std::nullopt).value();
  auto secrets = store().hosts().secrets(scope, host.id).value();
  EXPECT_FALSE(secrets.password);
  EXPECT_EQ(text_of(secrets.passphrase), OptText("phrase"));
  EXPECT_EQ(raw().one("SELECT tags FROM hosts"), R"(["a","b"])");
  // Equal times mark a host that has not been edited since it was made.
  EXPECT_EQ(host.createdAt, host.updatedAt);
  EXPECT_EQ(host.keyPath, OptText("~/.ssh/id"));
  EXPECT_EQ(host.origin, OriginKind::Manual);

  // For an unknown id secrets() succeeds with both fields empty, while get() and update() fail. A
  // caller cannot use it to learn whether a host exists.
  auto none = store().hosts().secrets(scope, "unknown").value();
  EXPECT_FALSE(none.password);
  EXPECT_FALSE(none.passphrase);
  EXPECT_EQ(error_text(store().hosts().get(scope, "unknown")), "Хост не найден");
  EXPECT_EQ(error_text(store().hosts().update(scope, "unknown", input)), "Хост не найден");
  // User and profile must both match; a host in either a different profile or under a different
  // user is reported as not found.
  EXPECT_EQ(error_text(store().hosts().get(Scope::make("u1", "other"), host.id)), "Хост не найден");
  EXPECT_EQ(error_text(store().hosts().get(Scope::make("u2", "default"), host.id)), "Хост не найден");
}

TEST_F(HostsTest, TagListsRoundTrip) {
  // These hold the characters that would break a list written without escaping: quotes, a
  // backslash, a line end, commas and brackets. The first and last cases differ as well: no tags
  // at all, and one tag that is empty.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"with \"quote\"", "back\\slash", "line\nend"}, {"Привет", "x,y", "]", "\"]"}, {""}};
  for (const auto& tags : cases) {
    auto input = host_input("t");
    input.tags = tags;
    auto host = store().hosts().create(scope, input, OriginKind::Manual, std::nullopt).value();
    EXPECT_EQ(store().hosts().get(scope, host.id).value().tags, tags);
  }
}

TEST_F(HostsTest, RowsReadLenientlyAndListByNameWithoutCase) {
  // The names are inserted in reverse order. Sorting by bytes would put "Beta" first because of
  // its capital letter, so alpha, Beta, gamma shows that case is ignored.
  for (auto name : {"gamma", "Beta", "alpha"})
    ASSERT_TRUE(store().hosts().create(scope, host_input(name), OriginKind::Manual, std::nullopt));
  // A text that no kind matches reads as the default of its field instead of failing the row. The
  // match is exact: "Agent" with a capital is unknown too and reads as Password.
  raw().exec("UPDATE hosts SET auth_kind = 'Agent', origin_kind = 'cloud', protocol = 'scp', proxy_mode = 'x', "
             "tags = 'oops' WHERE name = 'gamma'");
  auto hosts = store().hosts().list(scope).value();
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0].name, "alpha");
  EXPECT_EQ(hosts[1].name, "Beta");
  EXPECT_EQ(hosts[2].name, "gamma");
  EXPECT_EQ(hosts[2].authKind, AuthKind::Password);
  EXPECT_EQ(hosts[2].origin, OriginKind::Manual);
  EXPECT_EQ(hosts[2].protocol, model::Protocol::Sftp);
  EXPECT_EQ(hosts[2].proxyMode, model::ProxyMode::Off);
  EXPECT_TRUE(hosts[2].tags.empty());
  EXPECT_EQ(raw().one("SELECT tags FROM hosts WHERE name = 'alpha'"), "[]");

  // 70000 does not fit the 16-bit port and cut to size would read as 4464. The list must fail
  // rather than return a host with a wrong port, and one such row fails all of it.
  raw().exec("UPDATE hosts SET port = 70000 WHERE name = 'Beta'");
  EXPECT_FALSE(store().hosts().list(scope));
}

// The listing one row at a time refills one record: what a row lacks must not be left
// over from the row before (optional texts, longer tag lists), and the rows and their
// order are those of list().
TEST_F(HostsTest, EachVisitsTheRowsOfListInOrderWithNothingLeftOver) {
  // Sorts first and fills the optional fields, so whatever the shared record failed to clear would
  // show up in "B-bare" right after it.
  auto rich = host_input("a-rich");
  rich.keyPath = "/keys/id";
  rich.group = "группа";
  rich.tags = {"one", "two", "three"};
  rich.proxyMode = model::ProxyMode::Fixed;
  rich.proxyId = "p1";
  rich.proxyTag = "eu";
  rich.authKind = AuthKind::Key;
  auto bare = host_input("B-bare");
  auto escaped = host_input("c-escaped");
  escaped.tags = {"with \"quote\""};
  auto other_profile = host_input("d-elsewhere");
  // Inserted against the name order, so the order seen has to come from the query and not from the
  // order of insertion.
  for (const auto* input : {&escaped, &bare, &rich})
    ASSERT_TRUE(store().hosts().create(scope, *input, OriginKind::Manual, std::nullopt));
  // A host of another profile that must not be visited or counted.
  ASSERT_TRUE(store().hosts().create(Scope::make("u1", "other"), other_profile, OriginKind::Manual, std::nullopt));
  auto touched = store().hosts().list(scope).value();
  // The two times have no field in the input, so they are set through their own calls. The first
  // row of the list is "a-rich", the one meant to be full.
  ASSERT_TRUE(store().hosts().touch(scope, touched[0].id));
  ASSERT_TRUE(store().hosts().mark_origin_gone(scope, touched[0].id));
  // Tags that do not parse must give an empty list here, not the three tags of the row before.
  raw().exec("UPDATE hosts SET tags = 'oops' WHERE name = 'B-bare'");

  const auto listed = store().hosts().list(scope).value();
  std::vector<model::Host> seen;
  // The callback gets a reference to the record that is refilled for the next row, so it copies
  // the host. A kept pointer or reference would show later rows.
  ASSERT_TRUE(store().hosts().each(scope, [&](const model::Host& h) { seen.push_back(h); }));
  EXPECT_EQ(seen, listed);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "a-rich");
  EXPECT_TRUE(seen[0].lastUsedAt && seen[0].originGoneAt);
  EXPECT_EQ(seen[1].tags, std::vector<std::string>{});
  EXPECT_FALSE(seen[1].keyPath || seen[1].group || seen[1].proxyId || seen[1].proxyTag || seen[1].lastUsedAt ||
               seen[1].originGoneAt);
  // A row after the bare one has its own tag again, read through the escaping.
  EXPECT_EQ(seen[2].tags, escaped.tags);
  EXPECT_EQ(store().hosts().count(scope).value(), 3u);
  EXPECT_EQ(store().hosts().count(Scope::make("u2", "default")).value(), 0u);

  // The bad row is the last by name, so the failure has to be reported even though the rows before
  // it can be read.
  raw().exec("UPDATE hosts SET port = 70000 WHERE name = 'c-escaped'");
  EXPECT_FALSE(store().hosts().each(scope, [](const model::Host&) {}));
}

// Reads leave the stamp where it is; a row written by this store, in any table, or by
// another connection to the file moves it.
TEST_F(HostsTest, TheChangeStampMovesWithEveryWriteAndOnlyThen) {
  auto host = store().hosts().create(scope, host_input("a"), OriginKind::Manual, std::nullopt).value();
  // Not const, because the loop below moves it forward to compare each write with the stamp just
  // before it.
  auto stamp = store().hosts().change_stamp().value();
  // The stamp must survive the ways of reading hosts used here. If one of them moved it, a caller
  // that compares stamps would take its own read for a change.
  ASSERT_TRUE(store().hosts().list(scope));
  ASSERT_TRUE(store().hosts().get(scope, host.id));
  ASSERT_TRUE(store().hosts().count(scope));
  ASSERT_TRUE(store().hosts().secrets(scope, host.id));
  ASSERT_TRUE(store().hosts().each(scope, [](const model::Host&) {}));
  EXPECT_EQ(store().hosts().change_stamp().value(), stamp);

  struct Case {
    const char* write;
    // ASSERT_TRUE needs a function that returns nothing, which these lambdas are. A failure leaves
    // the lambda but not the loop, so the trace set below names the write it belongs to.
    std::function<void()> run;
  } cases[] = {
      {"a host used", [&] { ASSERT_TRUE(store().hosts().touch(scope, host.id)); }},
      {"a row of another table", [&] { ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", host.id, "ls")); }},
      {"another connection", [&] { raw().exec("UPDATE hosts SET name = 'b'"); }},
      {"another connection again", [&] { raw().exec("UPDATE hosts SET name = 'c'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    c.run();
    const auto next = store().hosts().change_stamp().value();
    // Asks for a different value, not a larger one, so nothing here promises that stamps can be
    // ordered. The two writes of the other connection in a row show that the second is noticed as
    // well as the first.
    EXPECT_NE(next, stamp);
    stamp = next;
  }
}

// Rows tied to the host are set up in five tables, along with one place of a second host that has
// to survive.
TEST_F(HostsTest, DeletingAHostTakesItsKeyPlacesAndTransfersButNotHistoryOrForwards) {
  auto host = store().hosts().create(scope, host_input("h"), OriginKind::Manual, std::nullopt).value();
  auto other = store().hosts().create(scope, host_input("o"), OriginKind::Manual, std::nullopt).value();
  // The first check of a host stores its fingerprint, which gives the deletion a key row to
  // remove.
  ASSERT_TRUE(store().host_keys().check(host.id, "SHA256:x"));
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", host.id, "/etc"));
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", other.id, "/etc"));
  // The host is the source here and the target in the next one, which belongs to another profile.
  // Both must go, so the deletion looks at both ends and is not held to the profile of the host.
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).note(scope, model::TransferMove{host.id, "/a", std::nullopt, "/b", {"x"}}));
  ASSERT_TRUE(
      quorl::memory::Transfers(store().database()).note(Scope::make("u1", "p2"), model::TransferMove{std::nullopt, "/a", host.id, "/b", {"x"}}));
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", host.id, "ls"));
  ASSERT_TRUE(quorl::forwards::Rules(store().database()).save(scope, std::nullopt,
                                           model::ForwardInput{host.id, "pg", "127.0.0.1", 5432, "db", 5432}));

  ASSERT_TRUE(store().hosts().remove(scope, host.id));
  // Deleting again is an error, unlike forgetting a place or a transfer, which accepts what is not
  // there.
  EXPECT_EQ(error_text(store().hosts().remove(scope, host.id)), "Хост не найден");
  EXPECT_EQ(raw().one("SELECT count(*) FROM host_keys"), "0");
  // The joined ids equal the other host's id exactly when its one row is all that is left.
  EXPECT_EQ(raw().one("SELECT group_concat(host_id) FROM places"), other.id);
  EXPECT_EQ(raw().one("SELECT count(*) FROM transfers"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM history"), "1");
  EXPECT_EQ(raw().one("SELECT count(*) FROM forwards"), "1");
}

TEST_F(HostsTest, OriginBookkeeping) {
  auto imported = host_input("cloud-1", AuthKind::Agent);
  // The last argument is the id the host has at its origin; together with the origin kind it
  // identifies the host within a profile.
  auto a = store().hosts().create(scope, imported, OriginKind::Timeweb, "42").value();
  // Two hosts without an origin id may stand side by side: SQLite does not treat NULLs as equal in
  // a unique index.
  ASSERT_TRUE(store().hosts().create(scope, host_input("hand-1"), OriginKind::Manual, std::nullopt));
  ASSERT_TRUE(store().hosts().create(scope, host_input("hand-2"), OriginKind::Manual, std::nullopt));
  // The same origin id twice in one profile is refused by the database itself, and the error
  // carries SQLite's own text. The same id in profile "p2" is accepted just after.
  auto twin = store().hosts().create(scope, imported, OriginKind::Timeweb, "42");
  EXPECT_NE(error_text(twin).find("UNIQUE constraint failed"), std::string::npos) << error_text(twin);
  ASSERT_TRUE(store().hosts().create(Scope::make("u1", "p2"), imported, OriginKind::Timeweb, "42"));

  // Pairs of host id and origin id, limited to the kind and the scope: the manual hosts and the
  // copy in "p2" are left out.
  auto index = store().hosts().origin_index(scope, OriginKind::Timeweb).value();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0], std::make_pair(a.id, std::string("42")));

  ASSERT_TRUE(store().hosts().mark_origin_gone(scope, a.id));
  auto gone = store().hosts().get(scope, a.id).value().originGoneAt;
  ASSERT_TRUE(gone);
  // Back-dated so that a second mark writing the current time would show. The first time a host
  // was found gone is the one that stays.
  raw().exec("UPDATE hosts SET origin_gone_at = '2000-01-01T00:00:00Z' WHERE id = '" + a.id + "'");
  ASSERT_TRUE(store().hosts().mark_origin_gone(scope, a.id));
  EXPECT_EQ(store().hosts().get(scope, a.id).value().originGoneAt, OptText("2000-01-01T00:00:00Z"));
  // Refreshing clears the gone mark and takes the new name and port but leaves updatedAt alone.
  // That time is what sync compares, so a refresh does not pass for an edit by the user.
  ASSERT_TRUE(store().hosts().refresh_origin(scope, a.id, "renamed", "1.2.3.4", 2222, std::nullopt));
  auto back = store().hosts().get(scope, a.id).value();
  EXPECT_FALSE(back.originGoneAt);
  EXPECT_EQ(back.name, "renamed");
  EXPECT_EQ(back.port, 2222);
  EXPECT_EQ(back.updatedAt, a.updatedAt);

  // True means the password was taken, which also moves the host from Agent to Password. Once one
  // is stored the answer is false and the stored one stays: "pw" is not replaced by "other".
  EXPECT_TRUE(store().hosts().adopt_origin_password(scope, a.id, "pw").value());
  EXPECT_FALSE(store().hosts().adopt_origin_password(scope, a.id, "other").value());
  EXPECT_EQ(store().hosts().get(scope, a.id).value().authKind, AuthKind::Password);
  EXPECT_EQ(text_of(store().hosts().secrets(scope, a.id).value().password), OptText("pw"));
  EXPECT_EQ(error_text(store().hosts().adopt_origin_password(scope, "unknown", "pw")), "Хост не найден");

  // A manual edit keeps the origin.
  ASSERT_TRUE(store().hosts().update(scope, a.id, host_input("edited")));
  EXPECT_EQ(store().hosts().get(scope, a.id).value().origin, OriginKind::Timeweb);
}

TEST_F(HostsTest, SyncedHostsApplyNewerWins) {
  auto local = host_input("mine");
  local.password = secret("local-pw");
  // A device host with a password of its own. The incoming hosts carry neither an origin nor a
  // password, so both must outlast an applied change.
  auto existing = store().hosts().create(scope, local, OriginKind::Peer, "dev-1").value();
  // Fixed times make the comparisons exact; create would have written the current time. The
  // fraction of .25 leaves room for instants before and after it within the same second.
  raw().exec("UPDATE hosts SET updated_at = '2025-03-14T09:05:07.25Z', created_at = '2025-01-01T00:00:00Z' WHERE id = '" +
             existing.id + "'");
  auto foreign = store().hosts().create(Scope::make("u2", "default"), host_input("theirs"), OriginKind::Manual,
                                          std::nullopt).value();

  // The cases run in order on the same row, so one that applies sets the time for the next. After
  // 09:05:07.3Z has won, 12:05:07.2+03:00 is 09:05:07.2Z and therefore older, though it would sort
  // later as text. The name stays "incoming" from the case before.
  struct Case {
    const char* what;
    std::string id;
    Scope scope;
    std::string updated_at;
    bool applied;
    OptText name_after;  // in `scope`, none when the id has no row there
  } cases[] = {
      {"same time changes nothing", existing.id, scope, "2025-03-14T09:05:07.25Z", false, "mine"},
      {"older changes nothing", existing.id, scope, "2025-03-14T09:05:07.1Z", false, "mine"},
      // Times compare as instants: as texts "...:07Z" would sort after "...:07.25Z".
      {"a whole second is earlier than its own fraction", existing.id, scope, "2025-03-14T09:05:07Z", false, "mine"},
      {"a later fraction of the same second wins", existing.id, scope, "2025-03-14T09:05:07.3Z", true, "incoming"},
      {"an offset counts as its instant", existing.id, scope, "2025-03-14T12:05:07.2+03:00", false, "incoming"},
      {"another user's row stays", foreign.id, scope, "2099-01-01T00:00:00Z", false, std::nullopt},
      {"another profile's row stays", existing.id, Scope::make("u1", "p2"), "2099-01-01T00:00:00Z", false,
       std::nullopt},
      {"unknown id is inserted", "11111111-2222-4333-8444-555555555555", scope, "2020-01-01T00:00:00Z", true,
       "incoming"},
  };
  for (const auto& c : cases) {
    auto incoming = host_input("incoming");
    // A host that is not applied is a success holding false, not an error. The same goes for an id
    // that belongs to another user or profile: no row is changed there and none is made in the
    // asking scope.
    auto applied = store().hosts().apply_synced(c.scope, c.id, incoming, "2019-01-01T00:00:00Z", c.updated_at);
    ASSERT_TRUE(applied) << c.what << ": " << error_text(applied);
    EXPECT_EQ(*applied, c.applied) << c.what;
    auto row = store().hosts().get(c.scope, c.id);
    EXPECT_EQ(row ? OptText(row->name) : std::nullopt, c.name_after) << c.what;
  }

  // An applied change keeps the origin, the creation time and the password of the local row, and
  // takes the incoming updatedAt as it was sent. The creation time of 2019 that came along is
  // ignored.
  auto updated = store().hosts().get(scope, existing.id).value();
  EXPECT_EQ(updated.origin, OriginKind::Peer);
  EXPECT_EQ(updated.createdAt, "2025-01-01T00:00:00Z");
  EXPECT_EQ(updated.updatedAt, "2025-03-14T09:05:07.3Z");
  EXPECT_EQ(text_of(store().hosts().secrets(scope, existing.id).value().password), OptText("local-pw"));
  EXPECT_EQ(store().hosts().get(Scope::make("u2", "default"), foreign.id).value().name, "theirs");

  // A new row has nothing local to keep, so it takes both incoming times and is marked as Synced.
  auto inserted = store().hosts().get(scope, "11111111-2222-4333-8444-555555555555").value();
  EXPECT_EQ(inserted.origin, OriginKind::Synced);
  EXPECT_EQ(inserted.createdAt, "2019-01-01T00:00:00Z");
  EXPECT_EQ(inserted.updatedAt, "2020-01-01T00:00:00Z");
}

TEST_F(HostsTest, ADamagedSecretFailsUnlessTheUpdateForgetsIt) {
  auto input = host_input("h");
  input.password = secret("pw");
  auto host = store().hosts().create(scope, input, OriginKind::Manual, std::nullopt).value();
  // Written past the store, so the column holds bytes that its key did not produce.
  raw().exec("UPDATE hosts SET secret = x'00112233445566778899aabbccddeeff00112233445566778899aabbcc'");
  EXPECT_EQ(error_text(store().hosts().secrets(scope, host.id)), "секрет не расшифровывается этим мастер-ключом");
  auto keep = host_input("h");
  // Without a new password the old one has to be read to be kept. The update fails instead of
  // quietly saving the host without its secret.
  EXPECT_EQ(error_text(store().hosts().update(scope, host.id, keep)), "секрет не расшифровывается этим мастер-ключом");
  // Forgetting needs nothing from the old secret, so it is the way to repair such a host, with a
  // fresh password in the same update.
  keep.forgetSecret = true;
  keep.password = secret("fresh");
  ASSERT_TRUE(store().hosts().update(scope, host.id, keep));
  EXPECT_EQ(text_of(store().hosts().secrets(scope, host.id).value().password), OptText("fresh"));
}

// A deletion of a host that sync carries leaves a dated mark for the profile; a host
// deleted again gets the later time. Hosts of a provider or a device leave none; deleting
// the profile takes its marks along.
TEST_F(HostsTest, DeletionsLeaveDatedMarks) {
  quorl::sync::Settings sync(store().database());
  const auto made = [&](std::string name, OriginKind origin) {
    return store().hosts().create(scope, host_input(std::move(name)), origin, std::nullopt).value().id;
  };
  // Collects the marks of one scope by host id, so the checks can look up an id without relying on
  // the order of the list.
  const auto marked = [&](const Scope& in) {
    std::map<std::string, std::string> out;
    const auto marks = sync.deletion_marks(in).value();
    for (const auto& mark : marks) out[mark.id] = mark.deletedAt;
    return out;
  };

  const auto manual = made("manual", OriginKind::Manual);
  const auto peer = made("peer", OriginKind::Peer);
  // Goes through apply_synced because it lets the test choose the id, and the row gets the origin
  // Synced.
  ASSERT_TRUE(store().hosts().apply_synced(scope, "synced-1", host_input("synced"), "2026-01-01T00:00:00Z",
                                           "2026-01-01T00:00:00Z"));
  // Three hosts are removed and two marks remain: the manual and the synced one. The device host
  // leaves none.
  for (const auto& id : {manual, peer, std::string("synced-1")}) ASSERT_TRUE(store().hosts().remove(scope, id));
  auto marks = marked(scope);
  ASSERT_EQ(marks.size(), 2u);
  ASSERT_TRUE(marks.contains(manual));
  const auto first = store::parse_time(marks.at("synced-1"));
  ASSERT_TRUE(first);
  // The mark carries the time of the deletion by the clock, not the host's own updatedAt. The
  // minute allows for a slow run.
  EXPECT_LE(std::chrono::abs(*first - std::chrono::system_clock::now()), std::chrono::minutes(1));

  // Brought back by a later edit and deleted again: the mark moves to the new deletion.
  ASSERT_TRUE(store().hosts().apply_synced(scope, "synced-1", host_input("synced"), "2026-01-01T00:00:00Z",
                                           "2099-01-02T00:00:00Z"));
  ASSERT_TRUE(store().hosts().remove(scope, "synced-1"));
  // Not strictly later, since the clock may give both deletions the same instant. A mark that did
  // not parse would be none, which orders below a value, so the check would fail on it too.
  EXPECT_GE(store::parse_time(marked(scope).at("synced-1")), first);
  EXPECT_TRUE(marked(Scope::make("u1", "other")).empty());

  // A failed deletion marks nothing.
  EXPECT_FALSE(store().hosts().remove(scope, "missing"));
  // Still the two from before, so the failed deletion left no mark for "missing".
  EXPECT_EQ(marked(scope).size(), 2u);

  auto profile = store().profiles().create("u1", model::ProfileKind::Local, "Второй", std::nullopt).value();
  const Scope second = Scope::make("u1", profile.id);
  // Made and removed at once, so the new profile holds a mark but no host when it is deleted.
  ASSERT_TRUE(store().hosts().remove(second, store().hosts().create(second, host_input("x"), OriginKind::Manual,
                                                                     std::nullopt).value().id));
  EXPECT_EQ(marked(second).size(), 1u);
  ASSERT_TRUE(store().profiles().remove("u1", profile.id));
  EXPECT_TRUE(marked(second).empty());
}

// Marks pulled from elsewhere: the later time of two is kept, a time that does not read
// is not kept, and old ones go. A host goes by a mark only when it was not edited after it.
TEST_F(HostsTest, MarksFromElsewhereKeepTheLaterTimeAndDropOnlyOlderHosts) {
  quorl::sync::Settings sync(store().database());
  using model::DeletionMark;
  // "yesterday" does not parse, so "b" is left out while the call still succeeds and "a" is kept.
  ASSERT_TRUE(sync.keep_marks(scope, {{"a", "2026-03-01T00:00:00Z"}, {"b", "yesterday"}}));
  // The February time for "a" is older than the stored March one and changes nothing, so the order
  // in which marks arrive does not matter.
  ASSERT_TRUE(sync.keep_marks(scope, {{"a", "2026-02-01T00:00:00.5Z"}, {"c", "2026-01-01T00:00:00Z"}}));
  // A quarter second later than the stored mark, so it replaces it. As text it would lose, because
  // "Z" sorts after ".".
  ASSERT_TRUE(sync.keep_marks(scope, {{"c", "2026-01-01T00:00:00.25Z"}}));
  EXPECT_EQ(sync.deletion_marks(scope).value(),
            (std::vector<DeletionMark>{{"a", "2026-03-01T00:00:00Z"}, {"c", "2026-01-01T00:00:00.25Z"}}));
  // The mark of "c" is from January and goes; "a" from March stays.
  ASSERT_TRUE(sync.drop_marks_before(scope, *store::parse_time("2026-02-01T00:00:00Z")));
  EXPECT_EQ(sync.deletion_marks(scope).value(), (std::vector<DeletionMark>{{"a", "2026-03-01T00:00:00Z"}}));

  struct Case {
    const char* what;
    std::string updated_at;
    OriginKind origin;
    bool dropped;
  };
  const std::vector<Case> cases{
      {"edited before the mark", "2026-02-28T23:59:59Z", OriginKind::Synced, true},
      {"edited at the mark", "2026-03-01T00:00:00Z", OriginKind::Synced, true},
      {"edited after the mark", "2026-03-01T00:00:00.001Z", OriginKind::Synced, false},
      {"a device host", "2026-01-01T00:00:00Z", OriginKind::Peer, false},
  };
  for (const auto& c : cases) {
    std::string id;
    // apply_synced takes the edit time from its caller, which the cases for synced hosts need;
    // create accepts none. A device host comes from create because its origin has to be given.
    if (c.origin == OriginKind::Synced) {
      id = "h-" + std::string(c.what);
      ASSERT_TRUE(store().hosts().apply_synced(scope, id, host_input("h"), "2026-01-01T00:00:00Z", c.updated_at));
    } else {
      id = store().hosts().create(scope, host_input("d"), c.origin, "device-1").value().id;
    }
    // An edit at the very instant of the mark still loses, so a host stays by being edited later,
    // even by one millisecond. A device host stays because such hosts are not removed by marks.
    EXPECT_EQ(store().hosts().drop_deleted(scope, id, "2026-03-01T00:00:00Z").value(), c.dropped) << c.what;
    EXPECT_EQ(store().hosts().get(scope, id).has_value(), !c.dropped) << c.what;
  }
  // A mark for a host this device does not have is no error; the answer is that nothing was
  // dropped.
  EXPECT_FALSE(store().hosts().drop_deleted(scope, "missing", "2026-03-01T00:00:00Z").value());
}

// Many hosts made at once: each with its own id and its secret, all in the scope.
TEST_F(HostsTest, ManyHostsAreMadeTogether) {
  std::vector<HostInput> inputs{host_input("a"), host_input("b", AuthKind::Agent)};
  inputs[0].password = Secret(std::string_view("pw"));
  // Pointers into inputs, so that vector must not grow or go away before the call. The first input
  // is chosen twice and has to become two hosts.
  std::vector<const HostInput*> chosen{&inputs[0], &inputs[1], &inputs[0]};
  EXPECT_EQ(store().hosts().create_all(scope, chosen, OriginKind::Manual).value(), 3u);
  auto hosts = store().hosts().list(scope).value();
  ASSERT_EQ(hosts.size(), 3u);
  // The list is a, a, b by name, so the first two are the twins from one input; they share its
  // fields but not an id.
  EXPECT_NE(hosts[0].id, hosts[1].id);
  EXPECT_EQ(text_of(store().hosts().secrets(scope, hosts[0].id).value().password), OptText("pw"));
  EXPECT_EQ(hosts[2].name, "b");
  // An empty choice succeeds with a count of 0.
  EXPECT_EQ(store().hosts().create_all(scope, {}, OriginKind::Manual).value(), 0u);
}

}  // namespace
}  // namespace quorl::store::testing
