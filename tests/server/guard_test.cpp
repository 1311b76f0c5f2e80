#include "guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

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

TEST(GuardText, NamesTheWholeSecondsLeftPlusOne) {
  EXPECT_EQ(engine::LoginGuard::lock_text(29400ms), "Слишком много попыток, ещё 30 с");
  EXPECT_EQ(engine::LoginGuard::lock_text(30s), "Слишком много попыток, ещё 31 с");
  EXPECT_EQ(engine::LoginGuard::lock_text(1ns), "Слишком много попыток, ещё 1 с");
}

}  // namespace
}  // namespace quorl::server
