// Accounts, session tokens, the local user and the second factor.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

using UsersTest = StoreTest;

// Runs accounts, session tokens, the second factor and the local user against a real store, while
// a raw connection inspects or changes rows beside it. An account's id is what its tokens, second
// factor and one-time code steps are tied to. Failed sign-ins and unknown tokens come back as
// errors whose text is compared exactly, whereas spend_code reports a refused code as a successful
// false. The local user's name depends on environment variables, which its fixture restores
// afterwards.
TEST_F(UsersTest, NamesAreExactAndUniqueAndSignInChecksThePassword) {
  // Names are neither trimmed nor folded in case, and the empty name is allowed, so these are four
  // separate accounts; the count at the end confirms it.
  for (auto name : {"anna", "Anna", " anna", ""}) ASSERT_TRUE(store().users().create(name, "pw-" + std::string(name)));
  auto again = store().users().create("anna", "other");
  EXPECT_EQ(error_text(again), "Пользователь с таким именем уже есть");

  struct Case {
    const char* name;
    const char* password;
    bool ok;
  } cases[] = {
      {"anna", "pw-anna", true}, {"Anna", "pw-Anna", true}, {"", "pw-", true},   {"anna", "pw-Anna", false},
      {"anna", "", false},       {"nobody", "pw-anna", false}, {"anna ", "pw-anna", false},
  };
  for (const auto& c : cases) {
    auto user = store().users().authenticate(c.name, c.password);
    if (c.ok) {
      ASSERT_TRUE(user) << c.name;
      EXPECT_EQ(user->username, c.name);
    } else {
      // An unknown name and a wrong password give the same text, so the answer does not reveal
      // which names exist.
      EXPECT_EQ(error_text(user), "Неверное имя пользователя или пароль") << c.name << "/" << c.password;
    }
  }
  EXPECT_EQ(store().users().count().value(), 4);
}

TEST_F(UsersTest, TokensResolveButTheDatabaseKeepsOnlyTheirDigests) {
  auto user = store().users().create("anna", "pw").value();
  auto t1 = store().users().issue_token(user.id).value();
  auto t2 = store().users().issue_token(user.id).value();
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1.size(), 64u);
  for (const auto& t : {t1, t2}) {
    auto found = store().users().by_token(t);
    ASSERT_TRUE(found) << error_text(found);
    EXPECT_EQ(found->id, user.id);
    EXPECT_EQ(found->createdAt, user.createdAt);
  }
  // A copy of the database holds no usable token.
  auto stored = raw().rows("SELECT token FROM tokens");
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& row : stored) {
    EXPECT_NE(row[0], t1);
    EXPECT_NE(row[0], t2);
    // If by_token compared its input with the column directly, a value copied from the table would
    // work as a token.
    EXPECT_EQ(error_text(store().users().by_token(row[0])), "Сессия истекла, войдите заново");
  }
  // The last value has the right length of 64 but was not issued.
  for (const auto& bad : {std::string(), t1 + " ", std::string(64, 'a')})
    EXPECT_EQ(error_text(store().users().by_token(bad)), "Сессия истекла, войдите заново");

  // The refusal comes from SQLite's foreign key check, so the store's own connection must have
  // that check switched on.
  EXPECT_NE(error_text(store().users().issue_token("no-such-user")).find("FOREIGN KEY"), std::string::npos);

  // Deleting the user row takes its tokens with it, and nothing else.
  raw().exec("PRAGMA foreign_keys = ON; DELETE FROM users WHERE id = '" + user.id + "'");
  EXPECT_EQ(raw().one("SELECT count(*) FROM tokens"), "0");
  EXPECT_EQ(error_text(store().users().by_token(t1)), "Сессия истекла, войдите заново");
}

TEST_F(UsersTest, SecondFactorStartsUnconfirmedAndTheLocalUserHasNone) {
  auto user = store().users().create("anna", "pw").value();
  auto totp = store().users().totp(user.id).value();
  ASSERT_TRUE(totp);
  EXPECT_EQ(totp->first.size(), 32u);
  EXPECT_FALSE(totp->second);
  // The stored value is 28 longer than the 32 characters of the secret itself.
  EXPECT_EQ(raw().one("SELECT length(totp) FROM users WHERE id = '" + user.id + "'"), "60");  // sealed, not clear
  ASSERT_TRUE(store().users().confirm_totp(user.id));
  auto confirmed = store().users().totp(user.id).value();
  ASSERT_TRUE(confirmed);
  // Confirming changes only the flag; the secret stays the same.
  EXPECT_EQ(confirmed->first.view(), totp->first.view());
  EXPECT_TRUE(confirmed->second);
  // Confirming an unknown account is not an error, and it creates no second factor either.
  EXPECT_TRUE(store().users().confirm_totp("nobody"));
  EXPECT_FALSE(store().users().totp("nobody").value());

  auto local = store().users().ensure_local().value();
  EXPECT_FALSE(store().users().totp(local.id).value());
}

// A one-time code's step is taken once per account, and the database keeps what was taken:
// a store opened again over the same file refuses it still.
TEST_F(UsersTest, ACodeStepIsTakenOnceAndStaysTakenAfterReopening) {
  const auto anna = store().users().create("anna", "pw").value().id;
  const auto boris = store().users().create("boris", "pw").value().id;
  constexpr std::uint64_t kStep = 59'000'000;
  // The rows run in order and build on each other. Once kStep is taken, kStep - 1 is refused
  // although it was not used itself, while boris can still take kStep because steps are counted
  // per account.
  struct Case {
    const char* what;
    std::string account;
    std::uint64_t step;
    bool taken;
  } cases[] = {
      {"a first step", anna, kStep, true},
      {"the same step again", anna, kStep, false},
      {"an older step", anna, kStep - 1, false},
      {"another account's own", boris, kStep, true},
      {"the next step", anna, kStep + 1, true},
      {"no such account", "nobody", kStep + 5, false},
      {"past SQLite's integers", anna, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    auto taken = store().users().spend_code(c.account, c.step);
    // A refused step must still be a successful call. That includes UINT64_MAX, which does not fit
    // SQLite's signed 64-bit integers.
    ASSERT_TRUE(taken) << c.what << ": " << error_text(taken);
    EXPECT_EQ(*taken, c.taken) << c.what;
  }

  // Both connections are released first, so the reopened store can know the taken steps only from
  // the file. TearDown may reset the empty pointers again.
  raw_.reset();
  store_.reset();
  auto reopened = Store::open(dir() / "data");
  ASSERT_TRUE(reopened) << error_text(reopened);
  EXPECT_FALSE((*reopened)->users().spend_code(anna, kStep + 1).value());
  // The following step is accepted, so the refusal before it was not a refusal of everything.
  EXPECT_TRUE((*reopened)->users().spend_code(anna, kStep + 2).value());
}

class LocalUserTest : public StoreTest {
 protected:
  void set(const char* name, const char* value) {
    // The value is saved only once per name, as the loop below sets the same variables repeatedly.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Puts the variables back and then hands over to the base class, which closes the store and
  // removes its folder.
  void TearDown() override {
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    StoreTest::TearDown();
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LocalUserTest, NameComesFromTheEnvironmentOnce) {
  // USERNAME is preferred to USER, and the chosen value is trimmed. A blank USERNAME still counts
  // as set, so the result is local and USER is not consulted.
  struct Case {
    const char* username;
    const char* user;
    const char* expected;
  } cases[] = {
      {nullptr, " anna ", "anna"},
      {"boris", "anna", "boris"},
      {"  ", "anna", "local"},
      {nullptr, nullptr, "local"},
      // a value that is not UTF-8 counts as unset
      {"\xff\xfe", " anna ", "anna"},
      {nullptr, "\xc3", "local"},
  };
  for (const auto& c : cases) {
    // An existing local user keeps its name, so the row has to go before each case for the
    // environment to be read again.
    raw().exec("DELETE FROM users");
    set("USERNAME", c.username);
    set("USER", c.user);
    auto local = store().users().ensure_local();
    ASSERT_TRUE(local) << error_text(local);
    EXPECT_EQ(local->id, "local");
    EXPECT_EQ(local->username, c.expected);
  }
  set("USERNAME", "someone-else");
  auto again = store().users().ensure_local().value();
  // The last case left the name local, and the changed USERNAME does not rename it.
  EXPECT_EQ(again.username, "local");
  // The local user is left out of the count, so only created accounts show up in it.
  EXPECT_EQ(store().users().count().value(), 0);
  ASSERT_TRUE(store().users().create("anna", "pw"));
  EXPECT_EQ(store().users().count().value(), 1);
}

}  // namespace
}  // namespace quorl::store::testing
