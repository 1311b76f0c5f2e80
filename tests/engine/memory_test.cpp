// Snippets, history, places, remembered transfers, start folders and forward rules.
#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/forwards/forwards.hpp"
#include "engine/terminals/terminals.hpp"
#include "harness.hpp"
#include "memory/history.hpp"
#include "store/store.hpp"

namespace quorl::engine {
namespace {

using testing::Harness;
using testing::J;

std::string text_of(const json::Value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

// Accepts everything; what counts is the host id, which history.record looks up through the
// session id. No value stands for this machine.
class FakeShell : public terminals::Shell {
 public:
  explicit FakeShell(std::optional<std::string> host) : host_(std::move(host)) {}
  Status input(std::string) override { return {}; }
  Status resize(std::uint16_t, std::uint16_t) override { return {}; }
  std::optional<std::string> host_id() const override { return host_; }

 private:
  std::optional<std::string> host_;
};

// Sets the flag when destroyed, so a test sees the moment the engine drops its last reference. The
// flag is shared because it must outlive the forward, and tests hand the forward straight to
// start() without keeping a pointer, which would hold it alive.
class FakeForward : public forwards::Running {
 public:
  explicit FakeForward(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
  ~FakeForward() override { *stopped_ = true; }
  forwards::Stats stats() const override { return {.served = 7, .bytes = 4096, .live = 2}; }
  std::optional<std::string> error() const override { return "отказ"; }

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
};

TEST(Snippets, CreateUpdateListDelete) {
  Harness h;
  auto c = h.signed_in();
  // Hotkey 0 is a real value and must come back as 0, not be taken for "none".
  auto made = c.ok("snippets.create", R"({"title":"up","command":"uptime","hotkey":0})");
  const std::string id = text_of(made, "id");
  EXPECT_EQ(made.at("hotkey"), json::Value(0));
  // An update replaces the whole snippet: leaving "hotkey" out clears it, and the answer then
  // lacks the key instead of holding null.
  auto changed = c.ok("snippets.update", R"({"id":")" + id + R"(","title":"load","command":"cat /proc/loadavg"})");
  EXPECT_EQ(text_of(changed, "command"), "cat /proc/loadavg");
  EXPECT_FALSE(changed.as_object().contains("hotkey"));
  EXPECT_EQ(c.ok("snippets.list").as_array().size(), 1u);
  EXPECT_EQ(c.error_of("snippets.update", R"({"id":"nope","title":"t","command":"c"})"), "Сниппет не найден");
  c.ok("snippets.delete", R"({"id":")" + id + R"("})");
  EXPECT_EQ(c.ok("snippets.list"), J("[]"));
}

TEST(History, RecordTrimsAndFollowsTheTerminalsHost) {
  Harness h;
  auto c = h.signed_in();
  terminals::part(*c.conn()).add("s-local", std::make_shared<FakeShell>(std::nullopt));
  terminals::part(*c.conn()).add("s-web", std::make_shared<FakeShell>("web"));
  // Only the session id is sent; the host stored with the command comes from that terminal. The
  // spaces and the tab around the command are cut, leaving "ls -la".
  c.ok("history.record", R"({"sessionId":"s-local","command":"  ls -la \t"})");
  c.ok("history.record", R"({"sessionId":"s-web","command":"df -h"})");
  EXPECT_EQ(c.error_of("history.record", R"({"sessionId":"gone","command":"x"})"), "сессия закрыта");

  auto local = c.ok("history.list", R"({"hostId":"local"})");
  ASSERT_EQ(local.as_array().size(), 1u);
  EXPECT_EQ(text_of(local.as_array()[0], "command"), "ls -la");
  // The query is trimmed as well, so "  df " finds "df -h"; a query of spaces only filters nothing
  // and gives both rows.
  auto found = c.ok("history.list", R"({"query":"  df "})");
  ASSERT_EQ(found.as_array().size(), 1u);
  EXPECT_EQ(text_of(found.as_array()[0], "hostId"), "web");
  EXPECT_EQ(c.ok("history.list", R"({"query":"   "})").as_array().size(), 2u);

  // With a host only its rows go, leaving the local one; without a host the next clear empties the
  // rest.
  c.ok("history.clear", R"({"hostId":"web"})");
  EXPECT_EQ(c.ok("history.list", "{}").as_array().size(), 1u);
  c.ok("history.clear", "{}");
  EXPECT_EQ(c.ok("history.list", "{}"), J("[]"));
}

TEST(History, ListTakesTwoHundredByDefault) {
  Harness h;
  auto c = h.signed_in();
  const std::string user = c.conn()->user()->id;
  // Written straight through History to skip 205 requests. The count is just over the default
  // limit, so the default cuts the list to 200 while a limit of 5000 gives all 205, proving that
  // the rows are stored and only the answer is cut.
  for (int i = 0; i < 205; ++i) ASSERT_TRUE(quorl::memory::History(h.core().store().database()).add(user, "local", fmt::format("cmd {}", i)));
  EXPECT_EQ(c.ok("history.list", "{}").as_array().size(), 200u);
  EXPECT_EQ(c.ok("history.list", R"({"limit":5000})").as_array().size(), 205u);
  EXPECT_EQ(c.ok("history.list", R"({"limit":3})").as_array().size(), 3u);
}

TEST(Places, VisitListForget) {
  Harness h;
  auto c = h.signed_in();
  // The path is trimmed and a missing host means "local", so this and the next visit count as one
  // place with 2 hits, while /var belongs to "web" and stays out of the local list.
  c.ok("places.visit", R"({"path":" /etc "})");
  c.ok("places.visit", R"({"path":"/etc"})");
  c.ok("places.visit", R"({"hostId":"web","path":"/var"})");
  auto local = c.ok("places.list", "{}");
  ASSERT_EQ(local.as_array().size(), 1u);
  EXPECT_EQ(text_of(local.as_array()[0], "path"), "/etc");
  EXPECT_EQ(local.as_array()[0].at("hits"), json::Value(2));
  // A limit of 0 means no rows; it does not fall back to the default.
  EXPECT_EQ(c.ok("places.list", R"({"limit":0})"), J("[]"));
  c.ok("places.forget", R"({"hostId":"local","path":"/etc"})");
  EXPECT_EQ(c.ok("places.list", "{}"), J("[]"));
  EXPECT_EQ(c.ok("places.list", R"({"hostId":"web"})").as_array().size(), 1u);
}

TEST(Transfers, NoteListForget) {
  Harness h;
  auto c = h.signed_in();
  auto noted = c.ok("transfers.note", R"({"fromPath":"/a","toHostId":"web","toPath":"/b","names":["x"]})");
  // The request named no source host, so the answer must leave the key out.
  EXPECT_FALSE(noted.as_object().contains("fromHostId"));
  EXPECT_EQ(text_of(noted, "toHostId"), "web");
  EXPECT_EQ(c.ok("transfers.list", "{}").as_array().size(), 1u);
  c.ok("transfers.forget", R"({"id":")" + text_of(noted, "id") + R"("})");
  EXPECT_EQ(c.ok("transfers.list", "{}"), J("[]"));
}

TEST(Home, OwnAndSharedStartFolders) {
  Harness h;
  auto c = h.signed_in();
  // "own" is the user's folder for the host, "any" the shared one, and "path" the one in effect:
  // own if set, else any, else null.
  EXPECT_EQ(c.ok("home.get", "{}"), J(R"({"path":null,"own":null,"any":null})"));
  EXPECT_EQ(c.ok("home.defaults"), J(R"({"servers":"/var","local":null})"));

  // "global" fills the shared folder of "web" only; the local host still has none.
  c.ok("home.set", R"({"hostId":"web","path":"/srv","global":true})");
  EXPECT_EQ(c.ok("home.get", R"({"hostId":"web"})"), J(R"({"path":"/srv","own":null,"any":"/srv"})"));
  EXPECT_EQ(c.ok("home.get", R"({"hostId":"local"})"), J(R"({"path":null,"own":null,"any":null})"));

  c.ok("home.set", R"({"hostId":"web","path":"/home/u"})");
  c.ok("home.set", R"({"path":"/tmp"})");
  EXPECT_EQ(c.ok("home.get", R"({"hostId":"web"})"), J(R"({"path":"/home/u","own":"/home/u","any":"/srv"})"));
  // "servers" follows the shared /srv, not the user's own /home/u for "web"; the folder set
  // without a host shows up as "local".
  EXPECT_EQ(c.ok("home.defaults"), J(R"({"servers":"/srv","local":"/tmp"})"));

  // Setting without a path clears the own folder, so "path" falls back from /home/u to the shared
  // /srv.
  c.ok("home.set", R"({"hostId":"web"})");
  EXPECT_EQ(c.ok("home.get", R"({"hostId":"web"})"), J(R"({"path":"/srv","own":null,"any":"/srv"})"));
  EXPECT_EQ(c.ok("home.visit", R"({"hostId":"web","path":" /x"})"), json::Value(nullptr));
}

// The fields come without braces so that a test can put an "id" of its choice in front.
constexpr const char* kRule =
    R"("hostId":"web","label":"db","bindAddr":"127.0.0.1","bindPort":15432,"destHost":"localhost","destPort":5432)";

TEST(Forwards, SaveListDeleteWithLiveState) {
  Harness h;
  auto c = h.signed_in();
  // A numeric id is not taken as an id: the rule is saved as new and gets one of its own.
  auto made = c.ok("forwards.save", std::string("{\"id\":5,") + kRule + "}");
  const std::string id = text_of(made, "id");
  EXPECT_NE(id, "5");
  EXPECT_EQ(made.at("running"), json::Value(false));
  EXPECT_EQ(made.at("bytes"), json::Value(0));
  EXPECT_FALSE(made.as_object().contains("error"));

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Listing joins the saved rule with the running forward under the same id, so the fake's fixed
  // numbers and error text must appear in the row.
  forwards::part(*c.conn()).start(id, std::make_shared<FakeForward>(stopped));
  auto listed = c.ok("forwards.list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  const auto& live = listed.as_array()[0];
  EXPECT_EQ(live.at("running"), json::Value(true));
  EXPECT_EQ(live.at("served"), json::Value(7));
  EXPECT_EQ(live.at("bytes"), json::Value(4096));
  EXPECT_EQ(live.at("live"), json::Value(2));
  EXPECT_EQ(text_of(live, "error"), "отказ");

  // A refused save leaves the running forward alone; an accepted one ends it.
  EXPECT_EQ(c.error_of("forwards.save", R"({"id":")" + id +
                                            R"(","hostId":"web","label":"db","bindAddr":"127.0.0.1","bindPort":0,"destHost":"x","destPort":1})"),
            "Порт 0 не бывает");
  // Still false means the forward's destructor has not run: the port was refused before anything
  // was stopped.
  EXPECT_FALSE(*stopped);
  auto saved = c.ok("forwards.save", "{\"id\":\"" + id + "\"," + kRule + "}");
  EXPECT_EQ(text_of(saved, "id"), id);
  EXPECT_EQ(saved.at("running"), json::Value(false));
  EXPECT_TRUE(*stopped);

  // The first flag is already true, so a second forward needs a fresh one to show that delete ends
  // it too.
  auto again = std::make_shared<std::atomic<bool>>(false);
  forwards::part(*c.conn()).start(id, std::make_shared<FakeForward>(again));
  c.ok("forwards.delete", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(*again);
  EXPECT_EQ(c.error_of("forwards.delete", R"({"id":")" + id + R"("})"), "Правило не найдено");
}

TEST(Forwards, SwitchingProfileStopsThem) {
  Harness h;
  auto c = h.signed_in();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  forwards::part(*c.conn()).start("r1", std::make_shared<FakeForward>(stopped));
  // A switch to an unknown profile must fail before it touches the forwards; only the accepted
  // switch below drops them.
  EXPECT_FALSE(c.call_text("profiles.use", R"({"id":"nope"})"));
  EXPECT_FALSE(*stopped);
  c.ok("profiles.use", R"({"id":"default"})");
  EXPECT_TRUE(*stopped);
}

}  // namespace
}  // namespace quorl::engine
