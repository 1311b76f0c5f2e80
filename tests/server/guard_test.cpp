#include "guard.hpp"

#include "crypto/totp.hpp"
#include "util/log.hpp"
#include "watch.hpp"
#include "store/store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorl::server {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct Clocked : ::testing::Test {
  Guard::Clock::time_point now = Guard::Clock::time_point{} + 1000h;
  Guard guard{[this] { return now; }};

  void misses(std::string_view name, int n) {
    for (int i = 0; i < n; ++i) guard.miss(name);
  }
};

TEST_F(Clocked, FourMissesLeaveTheNameOpenAndTheFifthLocksForThirtySeconds) {
  misses("ann", 4);
  EXPECT_EQ(guard.allow("ann"), std::nullopt);
  guard.miss("ann");
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(30s));
  now += 29s;
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(1s));
  EXPECT_EQ(guard.allow("bob"), std::nullopt);
}

TEST_F(Clocked, EachFurtherMissDoublesTheLockUpToAnHour) {
  const std::chrono::seconds expected[] = {30s, 60s, 120s, 240s, 480s, 960s, 1920s, 3600s, 3600s, 3600s};
  misses("ann", 4);
  for (auto lock : expected) {
    guard.miss("ann");
    EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(lock));
  }
  misses("ann", 40);
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(3600s));
}

TEST_F(Clocked, ALapsedLockOpensTheNameButTheNextMissLocksLongerFromThatMiss) {
  misses("ann", 5);
  now += 30s;
  EXPECT_EQ(guard.allow("ann"), std::nullopt);
  now += 5s;
  guard.miss("ann");
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(60s));
}

TEST_F(Clocked, PassStartsTheCountAfresh) {
  misses("ann", 7);
  guard.pass("ann");
  EXPECT_EQ(guard.allow("ann"), std::nullopt);
  misses("ann", 4);
  EXPECT_EQ(guard.allow("ann"), std::nullopt);
  guard.miss("ann");
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(30s));
}

TEST_F(Clocked, SpellingsOfOneNameShareOneEntry) {
  struct Case {
    const char* missed;
    const char* asked;
  };
  const Case cases[] = {
      {" Ann", "ann"},
      {"ANN\t\n", "  ann"},
      {"\u00a0Ann\u3000", "aNN"},           // no-break and ideographic spaces are white space
      {"ПЁТР", "пётр"},                      // Cyrillic lower-casing
      {"ΟΔΟΣ", "οδος"},                      // final sigma is still the same key
  };
  for (const auto& c : cases) {
    Guard g{[this] { return now; }};
    for (int i = 0; i < 5; ++i) g.miss(c.missed);
    EXPECT_TRUE(g.allow(c.asked).has_value()) << c.missed << " / " << c.asked;
    g.pass(c.asked);
    EXPECT_FALSE(g.allow(c.missed).has_value()) << c.missed << " / " << c.asked;
  }
  misses("Ann", 5);
  EXPECT_FALSE(guard.allow("Anne").has_value());
}

TEST_F(Clocked, EntriesADayOldAreForgotten) {
  struct Case {
    nanoseconds age;
    bool kept;
  };
  const Case cases[] = {{86399900ms, true}, {86400s, false}, {86400s + 1ns, false}};
  for (const auto& c : cases) {
    const auto start = now;
    Guard g{[this] { return now; }};
    for (int i = 0; i < 20; ++i) g.miss("ann");
    now += c.age;
    EXPECT_EQ(g.allow("ann"), std::nullopt);  // the hour has long run out either way
    g.miss("ann");
    // A kept entry goes on counting (21st miss: an hour); a forgotten one starts at one.
    EXPECT_EQ(g.allow("ann"), c.kept ? std::optional<nanoseconds>(3600s) : std::nullopt)
        << c.age.count();
    now = start;
  }
}

TEST_F(Clocked, AttemptsUnderWayCountSoFortyAtOnceLetFiveThrough) {
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&] {
      if (!guard.allow("ann")) ++admitted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 5);
  // The refusal names the lock the five would bring.
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(30s));
  misses("ann", 5);
  EXPECT_EQ(guard.allow("ann"), std::optional<nanoseconds>(30s));
}

TEST_F(Clocked, ADroppedOrPassedAttemptStopsCounting) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(guard.allow("ann"), std::nullopt);
  EXPECT_TRUE(guard.allow("ann").has_value());
  guard.drop("ann");
  EXPECT_EQ(guard.allow("ann"), std::nullopt);
  guard.pass("ann");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(guard.allow("ann"), std::nullopt) << i;
}

TEST_F(Clocked, TheTableStaysBoundedAndLetsGoOfTheLeastRecentlyTriedName) {
  Guard small{[this] { return now; }, 100};
  for (int i = 0; i < 5; ++i) small.miss("ann");
  now += 1s;
  for (int i = 0; i < 99; ++i) small.miss("n" + std::to_string(i));
  EXPECT_TRUE(small.allow("ann").has_value());
  // One more name: ann, tried longest ago, makes room.
  small.miss("bob");
  EXPECT_EQ(small.allow("ann"), std::nullopt);
  for (int i = 0; i < 1000; ++i) small.miss("spray" + std::to_string(i));
  EXPECT_EQ(small.size(), 100u);
}

TEST_F(Clocked, OldEntriesGoAFewAtATimeAsCallsCome) {
  for (int i = 0; i < 100; ++i) guard.miss("n" + std::to_string(i));
  now += 86400s;
  EXPECT_EQ(guard.allow("bob"), std::nullopt);
  EXPECT_GT(guard.size(), 50u);
  guard.drop("bob");
  for (int i = 0; i < 30; ++i) guard.miss("carl");
  EXPECT_EQ(guard.size(), 1u);
}

// Wrong registration words are counted per address as wrong passwords are per name: an
// address is locked after its free misses, the right word included. However many
// addresses guess, the right word from an address that is not itself locked gets in: a
// lock over everybody would let anyone keep a fresh server from its first account.
TEST_F(Clocked, WrongWordsLockTheirAddressButNeverTheRightWordFromAnother) {
  const auto word = [&](std::string_view peer, std::string_view given) {
    auto r = guard.check_word(peer, given, "W");
    return r ? std::string("ok") : r.error().message();
  };
  for (int a = 0; a < 8; ++a) {
    const std::string peer = "10.1.0." + std::to_string(a);
    for (std::uint32_t i = 0; i <= Guard::kFreeWordMisses; ++i) EXPECT_EQ(word(peer, "x"), "Неверное слово") << peer;
  }
  EXPECT_EQ(word("10.1.0.0", "W"), "Слишком много попыток, ещё 31 с");
  EXPECT_EQ(word("10.2.0.1", " W\n"), "ok");
  now += 31s;
  EXPECT_EQ(word("10.1.0.0", "W"), "ok");
}

// What the operator reads: each lock once as it starts, with what is locked and for how
// long, and the counts of a minute per address, the busiest first, bounded in lines.
TEST_F(Clocked, LocksAndCountsReachTheLogBounded) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorl-watch-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  log::init(dir);
  auto watch = std::make_shared<Watch>([this] { return now; });
  guard.report_to(watch);
  misses("Anna", 5);
  misses("anna", 1);  // one more while locked (a check that was let in before) is no new lock
  for (std::uint32_t i = 0; i <= Guard::kFreeWordMisses; ++i) (void)guard.check_word("10.0.0.9", "x", "W");
  // A spread flood: many addresses, a few times each; one stands out.
  for (int a = 0; a < 30; ++a) watch->count(Watch::Kind::WrongSignIn, "10.3.0." + std::to_string(a));
  for (int i = 0; i < 7; ++i) watch->count(Watch::Kind::Busy, "10.0.0.9");
  watch->count(Watch::Kind::Refused, "10.0.0.9");
  for (int i = 0; i < 40; ++i) watch->lock("имя «n" + std::to_string(i) + "»", 30s);
  // Nothing of the counts is written before the minute is over; the next event after it
  // writes them.
  now += 61s;
  watch->count(Watch::Kind::Busy, "10.0.0.9");
  watch->flush();
  log::init(dir / "missing");
  std::ifstream in(dir / "orvanel.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(": ") + 2));
  std::filesystem::remove_all(dir);

  const auto count_of = [&](std::string_view start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  EXPECT_EQ(count_of("блокировка: имя «anna» на 30 с"), 1);
  EXPECT_EQ(count_of("блокировка: адрес 10.0.0.9 (слово регистрации) на 30 с"), 1);
  // 40 more locks in the same minute: the first ones each on a line, the rest counted.
  EXPECT_EQ(count_of("блокировка: "), static_cast<long>(Watch::kLocksPerMinute));
  EXPECT_EQ(count_of("ещё 12 блокировок за минуту не записано по одной"), 1);
  // The busiest address first, then at most kLinesPerMinute addresses, the rest summed.
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("адрес ") && l.find("за минуту") != std::string::npos; });
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(*first, "адрес 10.0.0.9 за минуту: неудачных входов 0, ответов «занят» 7, отказов до входа 1");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" за минуту: ") != std::string::npos && l.starts_with("адрес "); }),
            static_cast<long>(Watch::kLinesPerMinute) + 1);  // and the next minute's one
  EXPECT_EQ(count_of("прочие адреса за минуту: неудачных входов 11, ответов «занят» 0, отказов до входа 0"), 1);
  // The event after the minute starts the next one, written by the flush.
  EXPECT_EQ(lines.back(), "адрес 10.0.0.9 за минуту: неудачных входов 0, ответов «занят» 1, отказов до входа 0");
}

TEST_F(Clocked, TheFirstAccountNeedsTheWordOnlyWhereTheCoreHasNoToken) {
  struct Case {
    const char* what;
    bool needs_word;
    std::optional<std::string> set;
    const char* given;
    std::string answer;
  };
  const Case cases[] = {
      {"a core with a token", false, std::nullopt, "", "ok"},
      {"no token, no word set", true, std::nullopt, "W", "Регистрация закрыта"},
      {"no token, no word given", true, "W", "", "Неверное слово"},
      {"no token, wrong word", true, "W", "V", "Неверное слово"},
      {"no token, the word", true, "W", "W", "ok"},
  };
  for (const auto& c : cases) {
    Guard g{[this] { return now; }};
    g.first_account(c.needs_word, c.set ? std::optional<Secret>(Secret(*c.set)) : std::nullopt);
    auto r = g.admit_first("10.0.0.1", c.given);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.answer) << c.what;
  }
}

TEST_F(Clocked, AOneTimeCodeIsGoodOnce) {
  const auto step = crypto::totp::step_at(std::chrono::system_clock::now());
  EXPECT_TRUE(guard.spend_code("u1", step));
  EXPECT_FALSE(guard.spend_code("u1", step));      // the same code again
  EXPECT_FALSE(guard.spend_code("u1", step - 1));  // an older one
  EXPECT_TRUE(guard.spend_code("u2", step));       // another account's is its own
  EXPECT_TRUE(guard.spend_code("u1", step + 1));
  EXPECT_FALSE(guard.spend_code("u1", step + 1));
}

// The guard as the server runs it: the steps kept in the accounts' database.
struct OverAStore : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quorl-guard-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::uint64_t step = crypto::totp::step_at(std::chrono::system_clock::now());

  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<store::Store> open() {
    auto opened = store::Store::open(dir);
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? *opened : nullptr;
  }
  static std::shared_ptr<Guard> guard_over(std::shared_ptr<store::Store> db) {
    auto guard = std::make_shared<Guard>();
    guard->keep_steps([db](std::string_view account, std::uint64_t at) { return db->users().spend_code(account, at); });
    return guard;
  }
};

TEST_F(OverAStore, ACodeSpentBeforeARestartStaysSpent) {
  std::string anna;
  {
    auto db = open();
    ASSERT_TRUE(db);
    anna = db->users().create("anna", "password1").value().id;
    auto guard = guard_over(db);
    EXPECT_TRUE(guard->spend_code(anna, step));
    EXPECT_FALSE(guard->spend_code(anna, step));
  }
  auto db = open();
  ASSERT_TRUE(db);
  auto guard = guard_over(db);
  EXPECT_FALSE(guard->spend_code(anna, step));      // the same code, to a guard that never saw it
  EXPECT_FALSE(guard->spend_code(anna, step - 1));  // an older one
  EXPECT_TRUE(guard->spend_code(anna, step + 1));   // the next step's
  EXPECT_FALSE(guard->spend_code(anna, step + 1));
}

// Sign-ins racing with one code, through one guard and through a second guard over another
// connection to the same file (a server started again while the old one still answers):
// exactly one gets in.
TEST_F(OverAStore, OfSignInsRacingWithOneCodeExactlyOneGetsIn) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  const auto anna = first->users().create("anna", "password1").value().id;
  std::shared_ptr<Guard> guards[] = {guard_over(first), guard_over(second)};
  for (std::uint64_t at : {step, step + 1}) {
    constexpr int kRacers = 8;
    std::atomic<int> ready{0}, accepted{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kRacers) std::this_thread::yield();
        if (guards[i % 2]->spend_code(anna, at)) ++accepted;
      });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(accepted.load(), 1) << "step " << at - step;
  }
}

// A database that cannot keep the step lets no code in, and forgets nothing it should not:
// once it can, the same step is taken.
TEST_F(OverAStore, AKeeperThatFailsAcceptsNoCode) {
  Guard guard;
  bool failing = true;
  std::uint64_t kept = 0;
  guard.keep_steps([&](std::string_view, std::uint64_t at) -> Result<bool> {
    if (failing) return fail("database is locked");
    if (at <= kept) return false;
    kept = at;
    return true;
  });
  EXPECT_FALSE(guard.spend_code("u1", step));
  failing = false;
  EXPECT_TRUE(guard.spend_code("u1", step));
  EXPECT_FALSE(guard.spend_code("u1", step));
}

// An address's places: a few for connections not signed in, more once they prove an
// account; every place and turn is given back when dropped.
TEST(Shares, AnAddressHoldsItsShareAndNoMore) {
  auto shares = std::make_shared<Shares>(ShareLimits{.unsigned_per_address = 2, .signed_per_address = 1, .hashing = 3,
                                                     .hashing_per_address = 2});
  auto a1 = shares->enter("10.0.0.1", false);
  auto a2 = shares->enter("10.0.0.1", false);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(shares->enter("10.0.0.1", false), nullptr);  // its share of unsigned places
  EXPECT_NE(shares->enter("10.0.0.2", false), nullptr);  // another address has its own
  EXPECT_NE(shares->enter("127.0.0.1", true), nullptr);  // an exempt one counts nowhere

  // Signing in frees an unsigned place; a full signed share leaves the connection where it was.
  EXPECT_TRUE(a1->promote());
  EXPECT_EQ(shares->held("10.0.0.1"), std::make_pair(std::size_t{1}, std::size_t{1}));
  auto a3 = shares->enter("10.0.0.1", false);
  ASSERT_TRUE(a3);
  EXPECT_FALSE(a2->promote());
  a1.reset();
  a2.reset();
  a3.reset();
  EXPECT_EQ(shares->held("10.0.0.1"), std::make_pair(std::size_t{0}, std::size_t{0}));

  // Hashing turns: two for one address, three in all, the exempt ones counting in all.
  auto t1 = shares->take_turn("10.0.0.1");
  auto t2 = shares->take_turn("10.0.0.1");
  EXPECT_EQ(shares->take_turn("10.0.0.1"), nullptr);
  auto t3 = shares->take_turn("");
  ASSERT_TRUE(t1 && t2 && t3);
  EXPECT_EQ(shares->take_turn("10.0.0.2"), nullptr);
  t1.reset();
  EXPECT_NE(shares->take_turn("10.0.0.2"), nullptr);
}

TEST(GuardText, NamesTheWholeSecondsLeftPlusOne) {
  EXPECT_EQ(engine::LoginGuard::lock_text(29400ms), "Слишком много попыток, ещё 30 с");
  EXPECT_EQ(engine::LoginGuard::lock_text(30s), "Слишком много попыток, ещё 31 с");
  EXPECT_EQ(engine::LoginGuard::lock_text(1ns), "Слишком много попыток, ещё 1 с");
}

}  // namespace
}  // namespace quorl::server
