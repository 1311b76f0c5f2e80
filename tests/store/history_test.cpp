// Snippets, command history, places, remembered transfers and forward rules.
#include "forwards/rules.hpp"
#include "memory/history.hpp"
#include "memory/places.hpp"
#include "memory/snippets.hpp"
#include "memory/transfers.hpp"
#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

using model::SnippetInput;

// An omitted group or hotkey goes in as none, and an update writes that none over the stored
// value: "b" loses its group "b" below when it is updated through this helper without one.
SnippetInput snippet(std::string title, const char* command, std::optional<std::string> group = std::nullopt,
                     std::optional<std::uint8_t> hotkey = std::nullopt) {
  return SnippetInput{std::move(title), Secret(std::string_view(command)), std::move(group), hotkey};
}

class HistoryTest : public StoreTest {
 protected:
  // Snippets, history and places take the user id alone, so those calls pass "u1"; transfers and
  // forward rules take this scope and are therefore kept apart by profile too.
  Scope scope = Scope::make("u1", "default");
};

// A repository object is built anew for each call, so nothing carries over between the steps
// except what the database holds.
TEST_F(HistoryTest, SnippetsOrderHotkeysAndUpdates) {
  // Hotkey 3 is given to this snippet and to one of u2 below; the two may hold it side by side
  // because a hotkey is unique per user.
  auto a = quorl::memory::Snippets(store().database()).create("u1", snippet("a", "echo a", std::nullopt, 3)).value();
  auto b = quorl::memory::Snippets(store().database()).create("u1", snippet("b", "echo b", "b")).value();
  auto c = quorl::memory::Snippets(store().database()).create("u1", snippet("C", "echo c", "A")).value();
  auto other_user = quorl::memory::Snippets(store().database()).create("u2", snippet("z", "z", std::nullopt, 3)).value();
  EXPECT_EQ(a.command.view(), "echo a");
  // instr gives 0 when the text does not occur. A command stored readable as "echo a" would give
  // 1, so this shows the column is not plain text although create hands the command back in the
  // clear.
  EXPECT_EQ(raw().one("SELECT instr(command, 'echo') FROM snippets WHERE id = '" + a.id + "'"), "0");

  auto list = quorl::memory::Snippets(store().database()).list("u1").value();
  ASSERT_EQ(list.size(), 3u);
  // The group decides before the title: "C" is in group "A", "b" in group "b", and "a" has none
  // and comes last. By title alone, without case, the order would be a, b, C.
  EXPECT_EQ(list[0].id, c.id);
  EXPECT_EQ(list[1].id, b.id);
  EXPECT_EQ(list[2].id, a.id);

  // Giving B the hotkey takes it from A (of this user only); A keeps its own on update.
  ASSERT_TRUE(quorl::memory::Snippets(store().database()).update("u1", b.id, snippet("b", "echo b", "b", 3)));
  EXPECT_FALSE(quorl::memory::Snippets(store().database()).get("u1", a.id).value().hotkey);
  EXPECT_EQ(quorl::memory::Snippets(store().database()).get("u2", other_user.id).value().hotkey, std::optional<std::uint8_t>(3));
  // The snippet being updated already holds hotkey 3, so freeing the key from other snippets must
  // not clear it here. The creation time has to survive the update as well.
  auto kept = quorl::memory::Snippets(store().database()).update("u1", b.id, snippet("b2", "echo b2", std::nullopt, 3)).value();
  EXPECT_EQ(kept.hotkey, std::optional<std::uint8_t>(3));
  EXPECT_FALSE(kept.group);
  EXPECT_EQ(kept.command.view(), "echo b2");
  EXPECT_EQ(kept.createdAt, b.createdAt);
  // Hotkey 0 is a real key and differs from none; a test for a non-zero value instead of a present
  // one would lose it.
  auto hotkey0 = quorl::memory::Snippets(store().database()).update("u1", a.id, snippet("a", "x", std::nullopt, 0)).value();
  EXPECT_EQ(hotkey0.hotkey, std::optional<std::uint8_t>(0));

  EXPECT_EQ(error_text(quorl::memory::Snippets(store().database()).update("u1", "nope", snippet("x", "x"))), "Сниппет не найден");
  // A snippet of another user is answered with the same text as an id that does not exist.
  EXPECT_EQ(error_text(quorl::memory::Snippets(store().database()).remove("u1", other_user.id)), "Сниппет не найден");
  ASSERT_TRUE(quorl::memory::Snippets(store().database()).remove("u1", c.id));
  EXPECT_EQ(error_text(quorl::memory::Snippets(store().database()).get("u1", c.id)), "Сниппет не найден");

  // One unreadable command fails the whole list, though "b" beside it can still be read; the row
  // is not skipped.
  raw().exec("UPDATE snippets SET command = x'00' WHERE id = '" + a.id + "'");
  EXPECT_EQ(error_text(quorl::memory::Snippets(store().database()).list("u1")), "секрет повреждён");
}

TEST_F(HistoryTest, RepeatsAreDroppedAndEachHostKeepsItsNewestRows) {
  // Four adds leave three rows. The second "ls" equals the newest row and is dropped; the last one
  // follows "pwd" and is kept, so a repeat counts only against the entry right before it.
  for (auto cmd : {"ls", "ls", "pwd", "ls"}) ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "h1", cmd));
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "h2", "ls"));
  // This row must be stored although u1's newest command on h1 is also "ls": repeats are compared
  // within one user. The last check of the test counts it.
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u2", "h1", "ls"));
  auto h1 = quorl::memory::History(store().database()).list("u1", "h1", std::nullopt, 100).value();
  ASSERT_EQ(h1.size(), 3u);
  EXPECT_EQ(h1[0].command.view(), "ls");
  EXPECT_EQ(h1[1].command.view(), "pwd");
  EXPECT_EQ(h1[2].command.view(), "ls");
  // The newest entry comes first and has the larger id.
  EXPECT_GT(h1[0].id, h1[1].id);

  // 2001 different commands go one over the 2000 kept for a host, so "cmd 0" is dropped and "cmd
  // 2000" to "cmd 1" remain. The limit of 5000 in the listing is larger, so it is not what cuts
  // the answer to 2000.
  for (int i = 0; i < 2001; ++i) ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "big", "cmd " + std::to_string(i)));
  auto big = quorl::memory::History(store().database()).list("u1", "big", std::nullopt, 5000).value();
  ASSERT_EQ(big.size(), 2000u);
  EXPECT_EQ(big.front().command.view(), "cmd 2000");
  EXPECT_EQ(big.back().command.view(), "cmd 1");
  // Trimming the host "big" leaves the rows of the user's other hosts and of other users alone.
  EXPECT_EQ(quorl::memory::History(store().database()).list("u1", "h1", std::nullopt, 100).value().size(), 3u);
  EXPECT_EQ(quorl::memory::History(store().database()).list("u2", std::nullopt, std::nullopt, 100).value().size(), 1u);
}

TEST_F(HistoryTest, ListingFiltersLimitsAndSearchesOnlyTheNewestRows) {
  for (auto cmd : {"ls -la", "cd /tmp", "Ls", "ÉCHO Привет"}) ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "h1", cmd));
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "h2", "ls /etc"));
  struct Case {
    // None lists the commands of all the user's hosts together, newest first across hosts.
    std::optional<std::string_view> host;
    // Spaces around the query are cut and a blank query filters nothing. The match is a substring
    // without regard to case, also outside ASCII: "écho пРИВ" finds "ÉCHO Привет".
    std::optional<std::string_view> query;
    // The limit counts matches, not rows looked at. Newest first the rows are "ls /etc", "ÉCHO
    // Привет", "Ls", "cd /tmp", "ls -la"; a limit of 2 for "ls" gives "ls /etc" and "Ls", while
    // cutting to two rows before matching would leave just the first.
    std::uint64_t limit;
    std::vector<std::string> commands;
  } cases[] = {
      {"h1", " LS ", 10, {"Ls", "ls -la"}},
      {"h1", "   ", 10, {"ÉCHO Привет", "Ls", "cd /tmp", "ls -la"}},
      {"h1", "écho пРИВ", 10, {"ÉCHO Привет"}},
      {std::nullopt, "ls", 10, {"ls /etc", "Ls", "ls -la"}},
      {std::nullopt, "ls", 2, {"ls /etc", "Ls"}},
      {std::nullopt, std::nullopt, 0, {}},
      {"h3", std::nullopt, 10, {}},
  };
  for (const auto& c : cases) {
    auto entries = quorl::memory::History(store().database()).list("u1", c.host, c.query, c.limit).value();
    std::vector<std::string> got;
    for (const auto& e : entries) got.emplace_back(e.command.view());
    EXPECT_EQ(got, c.commands) << c.query.value_or("(none)");
  }

  // An old match beyond the newest 2000 rows of the host is not found.
  ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "deep", "needle"));
  // The 2000 newer rows fill the search window exactly, so "needle" is row 2001 when all hosts are
  // searched. With the host named, the window holds that host's rows alone and the command is
  // found again.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(quorl::memory::History(store().database()).add("u1", "other", "hay " + std::to_string(i)));
  EXPECT_TRUE(quorl::memory::History(store().database()).list("u1", std::nullopt, "needle", 10).value().empty());
  EXPECT_EQ(quorl::memory::History(store().database()).list("u1", "deep", "needle", 10).value().size(), 1u);

  ASSERT_TRUE(quorl::memory::History(store().database()).clear("u1", "h1"));
  EXPECT_TRUE(quorl::memory::History(store().database()).list("u1", "h1", std::nullopt, 10).value().empty());
  EXPECT_EQ(quorl::memory::History(store().database()).list("u1", "h2", std::nullopt, 10).value().size(), 1u);
  // Without a host the clearing covers all hosts of the user. The count runs over the whole table,
  // which works because this test wrote rows for u1 alone.
  ASSERT_TRUE(quorl::memory::History(store().database()).clear("u1", std::nullopt));
  EXPECT_EQ(raw().one("SELECT count(*) FROM history"), "0");
}

TEST_F(HistoryTest, PlacesCountVisitsAndKeepTheMostVisited) {
  // Three visits to one path make one row with three hits, not three rows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", "h", "/etc"));
  // A blank path is accepted without an error but leaves no row, as the size check below shows.
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", "h", "   "));
  auto places = quorl::memory::Places(store().database()).list("u1", "h", 10).value();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].path, "/etc");
  EXPECT_EQ(places[0].hits, 3);

  // 200 more paths, each visited once; the oldest of the single visits goes first.
  raw().exec("WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 199) "
             "INSERT INTO places (user_id, host_id, path, hits, at) SELECT 'u1', 'h', '/p' || v, 1, "
             "printf('2020-01-01T00:%02d:%02dZ', v / 60, v % 60) FROM n");
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", "other", "/x"));
  // The raw insert bypassed the limit, so host "h" has 201 rows and this visit makes 202. Trimming
  // to 200 removes two: single visits go before "/etc" with its three hits, and among them the
  // oldest, "/p0" and "/p1". "/new" also has one hit but is the most recent.
  ASSERT_TRUE(quorl::memory::Places(store().database()).visit("u1", "h", "/new"));
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE host_id = 'h'"), "200");
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE host_id = 'h' AND path IN ('/etc', '/new')"), "2");
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE path IN ('/p0', '/p1')"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE path = '/p2'"), "1");
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE host_id = 'other'"), "1");
  EXPECT_EQ(quorl::memory::Places(store().database()).list("u1", "h", 2).value()[0].path, "/etc");

  ASSERT_TRUE(quorl::memory::Places(store().database()).forget("u1", "h", "/etc"));
  // Forgetting a path that was never stored succeeds, so a caller need not check first.
  ASSERT_TRUE(quorl::memory::Places(store().database()).forget("u1", "h", "/never"));
  EXPECT_EQ(raw().one("SELECT count(*) FROM places WHERE path = '/etc'"), "0");
}

TEST_F(HistoryTest, TransfersRepeatIntoOneRowAndKeepTheFortyLastUsed) {
  // A missing host id stands for this machine; the column holds the word "local" for it, as the
  // raw query below reads.
  model::TransferMove move{std::nullopt, "/from", "h1", "/to", {"b", "a"}};
  auto first = quorl::memory::Transfers(store().database()).note(scope, move).value();
  auto second = quorl::memory::Transfers(store().database()).note(scope, move).value();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.hits, 2);
  EXPECT_FALSE(second.fromHostId);
  EXPECT_EQ(second.toHostId, std::optional<std::string>("h1"));
  EXPECT_EQ(second.names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(raw().one("SELECT from_host_id || ' ' || names FROM transfers"), R"(local ["b","a"])");
  auto reordered = move;
  // The order of the names is part of what makes two transfers the same, so this one gets a row of
  // its own.
  reordered.names = {"a", "b"};
  EXPECT_NE(quorl::memory::Transfers(store().database()).note(scope, reordered).value().id, first.id);

  // A hundred hits with an old date shows that the last use decides what stays, not the number of
  // uses.
  raw().exec("UPDATE transfers SET hits = 100, at = '2000-01-01T00:00:00Z' WHERE id = '" + first.id + "'");
  // The same move in another profile is a separate row and does not count toward the forty of this
  // one.
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).note(Scope::make("u1", "p2"), move));
  // The scope holds two rows already, so 39 more make 41, one over the limit; the row dated 2000
  // is the one to go.
  for (int i = 0; i < 39; ++i)
    ASSERT_TRUE(quorl::memory::Transfers(store().database()).note(scope, model::TransferMove{std::nullopt, "/" + std::to_string(i), std::nullopt,
                                                                 "/x", {}}));
  auto list = quorl::memory::Transfers(store().database()).list(scope, 100).value();
  ASSERT_EQ(list.size(), 40u);
  for (const auto& t : list) EXPECT_NE(t.id, first.id);
  EXPECT_EQ(quorl::memory::Transfers(store().database()).list(Scope::make("u1", "p2"), 100).value().size(), 1u);
  EXPECT_EQ(quorl::memory::Transfers(store().database()).list(scope, 3).value().size(), 3u);

  // Names that do not parse read as an empty list and the row is still listed, unlike a damaged
  // snippet command, which fails its list.
  raw().exec("UPDATE transfers SET names = 'nope'");
  EXPECT_TRUE(quorl::memory::Transfers(store().database()).list(scope, 1).value()[0].names.empty());
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).forget(scope, list[0].id));
  ASSERT_TRUE(quorl::memory::Transfers(store().database()).forget(scope, "unknown"));
  EXPECT_EQ(quorl::memory::Transfers(store().database()).list(scope, 100).value().size(), 39u);
}

TEST_F(HistoryTest, ForwardRulesValidateAndStayInTheirScope) {
  // Each case has a single fault: a blank label, one of the two ports at 0, or a blank target. The
  // empty bind address is not a fault, since rules further down are saved with one.
  struct Case {
    model::ForwardInput input;
    std::string error;
  } cases[] = {
      {{"h", "  ", "", 1, "d", 1}, "У правила должно быть название"},
      {{"h", "pg", "", 0, "d", 1}, "Порт 0 не бывает"},
      {{"h", "pg", "", 1, "d", 0}, "Порт 0 не бывает"},
      {{"h", "pg", "", 1, "  ", 1}, "Не указан целевой адрес"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(quorl::forwards::Rules(store().database()).save(scope, std::nullopt, c.input)), c.error);
  EXPECT_EQ(raw().one("SELECT count(*) FROM forwards"), "0");

  auto rule =
      quorl::forwards::Rules(store().database()).save(scope, std::nullopt, {"h", " pg ", " 127.0.0.1 ", 5432, " db ", 5433}).value();
  EXPECT_EQ(rule.label, "pg");
  EXPECT_EQ(rule.bindAddr, "127.0.0.1");
  EXPECT_EQ(rule.destHost, "db");
  // The back-dated creation time tells a kept value from one written anew: saving under the same
  // id must replace the fields, the host included, but not this time.
  raw().exec("UPDATE forwards SET created_at = '2001-01-01T00:00:00Z'");
  auto resaved = quorl::forwards::Rules(store().database()).save(scope, rule.id, {"h2", "pg2", "", 1, "d", 2}).value();
  EXPECT_EQ(resaved.createdAt, "2001-01-01T00:00:00Z");
  EXPECT_EQ(resaved.hostId, "h2");

  auto elsewhere = Scope::make("u1", "p2");
  // An id that belongs to another profile is refused, and the rule there keeps its label "pg2".
  EXPECT_EQ(error_text(quorl::forwards::Rules(store().database()).save(elsewhere, rule.id, {"x", "x", "", 1, "d", 2})),
            "Правило не сохранилось");
  EXPECT_EQ(quorl::forwards::Rules(store().database()).list(scope).value()[0].label, "pg2");
  // An id not stored yet is not an error when saving; the rule is inserted under it.
  auto given = quorl::forwards::Rules(store().database()).save(scope, std::string_view("my-id"), {"h", "b", "", 1, "d", 2}).value();
  EXPECT_EQ(given.id, "my-id");
  EXPECT_EQ(quorl::forwards::Rules(store().database()).list(scope).value().size(), 2u);

  EXPECT_EQ(error_text(quorl::forwards::Rules(store().database()).remove(elsewhere, rule.id)), "Правило не найдено");
  ASSERT_TRUE(quorl::forwards::Rules(store().database()).remove(scope, rule.id));
  EXPECT_EQ(quorl::forwards::Rules(store().database()).list(scope).value().size(), 1u);
}

}  // namespace
}  // namespace quorl::store::testing
