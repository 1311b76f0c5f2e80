// Sign-in on the channel: status, first user, login with the shared guard, resume.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/channel.hpp"
#include "harness.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace quorl::engine {
namespace {

using testing::CoreOptions;
using testing::Harness;
using testing::J;

// Copies the text out, so the result outlives the reply it was read from.
std::string str(const json::Value& v, std::string_view key) {
  return std::string(v.as_object().at(key).as_string());
}

TEST(Auth, StatusReportsUsersAndTheChannelsUser) {
  Harness desktop(CoreOptions{.local = true, .ensure_user = true});
  // The stray argument "[1]" must not make the call fail.
  auto status = desktop.client().ok("auth.status", "[1]");
  // Having the local user does not count as being initialized.
  EXPECT_EQ(status.at("initialized"), json::Value(false));
  EXPECT_EQ(str(status.at("user"), "id"), "local");

  Harness remote(CoreOptions{.local = false, .ensure_user = false});
  // The whole reply is compared: without a user, the "user" key is still there and holds null.
  EXPECT_EQ(remote.client().ok("auth.status"), J(R"({"initialized":false,"user":null})"));
}

TEST(Auth, BootstrapMakesTheFirstUserOnly) {
  Harness h(CoreOptions{.local = false, .ensure_user = true});
  auto c = h.client();
  // Empty name and password are accepted, so bootstrap sets no minimum length for either.
  auto first = c.ok("auth.bootstrap", R"({"username":"","password":""})");
  EXPECT_EQ(str(first.at("user"), "username"), "");
  EXPECT_FALSE(str(first, "token").empty());
  // Bootstrap also signs its own channel in, with no separate login.
  EXPECT_EQ(str(c.ok("auth.status").at("user"), "id"), str(first.at("user"), "id"));

  auto other = h.client();
  EXPECT_EQ(other.error_of("auth.bootstrap", R"({"username":"zed","password":"x"})"),
            "Пользователь уже создан, войдите");
  // Still one after the refused call, so "zed" was not written.
  EXPECT_EQ(h.core().store().users().count().value(), 1);
  // The refused channel keeps the local user it had from the start.
  EXPECT_EQ(str(other.ok("auth.status").at("user"), "id"), "local");
}

TEST(Auth, BootstrapWithTheLocalUsersNameFails) {
  Harness h(CoreOptions{.local = false, .ensure_user = true});
  const std::string local_name = h.core().local_user()->username;
  auto c = h.client();
  // Nobody has been bootstrapped here yet, so the refusal comes from the name clash and not from
  // the rule that bootstrap works once.
  EXPECT_EQ(c.error_of("auth.bootstrap", "{\"username\":\"" + local_name + "\",\"password\":\"p\"}"),
            "Пользователь с таким именем уже есть");
}

TEST(Auth, LoginAndResume) {
  Harness h(CoreOptions{.local = false, .ensure_user = false});
  auto c = h.client();
  c.ok("auth.bootstrap", R"({"username":"ann","password":"secret"})");

  auto other = h.client();
  EXPECT_EQ(other.error_of("auth.login", R"({"username":"ann","password":"wrong"})"),
            "Неверное имя пользователя или пароль");
  EXPECT_FALSE(other.conn()->user().has_value());
  auto one = other.ok("auth.login", R"({"username":"ann","password":"secret"})");
  // Parameters may also come as an array, in the order name, password.
  auto two = other.ok("auth.login", R"(["ann","secret"])");
  // A second login gives a new token and leaves the first one valid; the loop below resumes with
  // both.
  EXPECT_NE(str(one, "token"), str(two, "token"));

  // A failed login leaves the signed-in user as it was.
  EXPECT_FALSE(other.call_text("auth.login", R"({"username":"ann","password":"nope"})"));
  EXPECT_EQ(other.conn()->user()->username, "ann");

  for (const auto& token : {str(one, "token"), str(two, "token")}) {
    // A new channel for each token, so the token alone has to bring the user back.
    auto fresh = h.client();
    json::Object params;
    params["token"] = token;
    auto resumed = fresh.call("auth.resume", params);
    ASSERT_TRUE(resumed) << resumed.error().text();
    // Only the user comes back: unlike login, resume hands out no new token.
    EXPECT_EQ(resumed->as_object().size(), 1u);
    EXPECT_EQ(str(resumed->at("user"), "username"), "ann");
    EXPECT_EQ(fresh.conn()->user()->username, "ann");

    // One trailing space is enough for refusal, so tokens are matched as they are, without
    // trimming.
    params["token"] = token + " ";
    auto padded = h.client().call("auth.resume", params);
    ASSERT_FALSE(padded);
    EXPECT_EQ(padded.error().text(), "Сессия истекла, войдите заново");
  }
}

// Records what auth.login asks of the server's guard and locks a name on demand.
class FakeGuard : public LoginGuard {
 public:
  // Returns the time left to wait when the name is locked, or nullopt when the login may go on.
  // The call is recorded either way.
  std::optional<std::chrono::nanoseconds> allow(std::string_view name) override {
    calls.push_back("allow " + std::string(name));
    // 29.4 seconds must reach the user as 30, so the wait is rounded up; rounding to the nearest
    // second would give 29.
    if (locked) return std::chrono::milliseconds(29400);
    return std::nullopt;
  }
  void miss(std::string_view name) override { calls.push_back("miss " + std::string(name)); }
  void pass(std::string_view name) override { calls.push_back("pass " + std::string(name)); }

  bool locked = false;
  // Kept in call order and compared whole, so a missing, extra or swapped call fails the test.
  std::vector<std::string> calls;
};

TEST(Auth, LoginCountsMissesInTheServersGuard) {
  Harness h(CoreOptions{.local = false, .ensure_user = false});
  auto guard = std::make_shared<FakeGuard>();
  h.core().set_login_guard(guard);
  // Written straight to the store, so no channel is signed in and the guard has recorded nothing
  // yet.
  ASSERT_TRUE(h.core().store().users().create("Ann", "secret"));
  auto c = h.client();

  // The leading space makes this another name: login does not trim it, and the guard is asked
  // about it with the space.
  EXPECT_FALSE(c.call_text("auth.login", R"({"username":" Ann","password":"secret"})"));
  EXPECT_FALSE(c.call_text("auth.login", R"({"username":"Ann","password":"bad"})"));
  EXPECT_TRUE(c.call_text("auth.login", R"({"username":"Ann","password":"secret"})"));
  // The double spaces are the separator plus the name's own space. Each attempt asks allow first
  // and then reports either miss or pass, here miss, miss, pass.
  EXPECT_EQ(guard->calls, (std::vector<std::string>{"allow  Ann", "miss  Ann", "allow Ann", "miss Ann", "allow Ann",
                                                     "pass Ann"}));

  // A locked name is refused before the password is looked at, even the right one.
  guard->locked = true;
  guard->calls.clear();
  auto other = h.client();
  EXPECT_EQ(other.error_of("auth.login", R"({"username":"Ann","password":"secret"})"),
            "Слишком много попыток, ещё 30 с");
  // A refused attempt is not reported as a miss, so trying during the lock adds nothing to the
  // count.
  EXPECT_EQ(guard->calls, (std::vector<std::string>{"allow Ann"}));
  EXPECT_FALSE(other.conn()->user().has_value());

  // A store that fails is no wrong password: the name is not charged for it.
  guard->locked = false;
  guard->calls.clear();
  {
    // A second connection to the same file takes the users table away, so the core's next lookup
    // fails. The block drops this connection before the login runs.
    auto side = store::sql::Db::open(h.dir() / "quorl.db");
    ASSERT_TRUE(side) << side.error().text();
    ASSERT_TRUE((*side)->exec("ALTER TABLE users RENAME TO users_gone"));
  }
  const std::string broken = other.error_of("auth.login", R"({"username":"Ann","password":"bad"})");
  // The exact wording is left open; what matters is that the call fails and does not blame the
  // password.
  EXPECT_NE(broken, "");
  EXPECT_NE(broken, "Неверное имя пользователя или пароль");
  // The guard is asked before the store is read, hence the allow. Neither miss nor pass follows,
  // since the password was never judged.
  EXPECT_EQ(guard->calls, (std::vector<std::string>{"allow Ann"}));
}

}  // namespace
}  // namespace quorl::engine
