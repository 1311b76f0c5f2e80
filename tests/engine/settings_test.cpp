// Sync settings, assistant settings and prompts, the log, local availability.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/assistant/assistant.hpp"
#include "harness.hpp"
#include "store/store.hpp"
#include "sync/settings.hpp"

namespace quorl::engine {
namespace {

using testing::CoreOptions;
using testing::Harness;
using testing::J;

// Follows the passphrase and the automatic sync flag from unset to set and back, checking the
// answers and also what is stored per user.
TEST(Sync, PassphraseAndAutoSync) {
  Harness h;
  auto c = h.signed_in();
  const std::string user = c.conn()->user()->id;
  EXPECT_EQ(c.ok("sync.status"), J(R"({"hasPassphrase":false,"lastSyncedAt":null,"autoSync":false})"));

  // Spaces at the ends are cut off and the one inside is kept. The answer tells only that a phrase
  // exists, so the next line reads the text from the settings themselves.
  EXPECT_EQ(c.ok("sync.setPassphrase", R"({"passphrase":"  horse battery  "})"), J(R"({"hasPassphrase":true})"));
  EXPECT_EQ(quorl::sync::Settings(h.core().store().database()).passphrase(user).value()->view(), "horse battery");
  EXPECT_EQ(c.ok("sync.setAuto", R"({"on":true})"), J(R"({"autoSync":true})"));
  EXPECT_EQ(h.core().store().state().get(user, "sync_auto").value(), std::optional<std::string>("1"));
  // No sync runs in this test, so the time is written straight into the state for sync.status to
  // report.
  ASSERT_TRUE(h.core().store().state().set(user, "sync_last_at", "2026-01-02T03:04:05Z"));
  EXPECT_EQ(c.ok("sync.status"),
            J(R"({"hasPassphrase":true,"lastSyncedAt":"2026-01-02T03:04:05Z","autoSync":true})"));

  // A phrase of whitespace trims to nothing, and that clears the stored one.
  EXPECT_EQ(c.ok("sync.setPassphrase", R"({"passphrase":" \t "})"), J(R"({"hasPassphrase":false})"));
  EXPECT_EQ(c.ok("sync.setAuto", R"({"on":false})"), J(R"({"autoSync":false})"));
  // Switching off stores "0" instead of removing the row.
  EXPECT_EQ(h.core().store().state().get(user, "sync_auto").value(), std::optional<std::string>("0"));
  EXPECT_EQ(c.ok("sync.status").at("hasPassphrase"), json::Value(false));
  EXPECT_EQ(c.ok("sync.status").at("autoSync"), json::Value(false));
}

TEST(Assistant, ConfigAndSave) {
  Harness h;
  auto c = h.signed_in();
  auto config = c.ok("assistant.config");
  EXPECT_EQ(config.at("provider"), json::Value("open-router"));
  EXPECT_EQ(config.at("hasApiKey"), json::Value(false));
  ASSERT_EQ(config.at("seeds").as_array().size(), 6u);
  EXPECT_EQ(config.at("seeds").as_array()[0], J(R"({"id":"anthropic/claude-opus-5","name":"Claude Opus 5"})"));
  EXPECT_EQ(config.at("proxyApiSeeds").as_array()[1],
            J(R"({"id":"anthropic/claude-sonnet-4.6","name":"Claude Sonnet 4.6"})"));

  // The request spells its key proxyapiKey while the answer says hasProxyApiKey; both have to
  // match letter for letter. Keys are reported only as flags.
  EXPECT_EQ(c.ok("assistant.save", R"({"apiKey":" k1 ","proxyapiKey":"p","provider":"proxy-api","historyLimit":3})"),
            J(R"({"provider":"proxy-api","hasApiKey":true,"hasManageKey":false,"hasProxyApiKey":true,"historyLimit":3})"));
  // Only what is sent changes.
  c.ok("assistant.save", R"({"model":" m "})");
  auto after = c.ok("assistant.config");
  EXPECT_EQ(after.at("provider"), json::Value("proxy-api"));
  // The model is stored exactly as sent, spaces included, while the API key sent as " k1 " is
  // trimmed to "k1".
  EXPECT_EQ(after.at("model"), json::Value(" m "));
  EXPECT_EQ(after.at("hasApiKey"), json::Value(true));
  EXPECT_FALSE(after.as_object().contains("apiKey"));
  EXPECT_EQ(assistant::api_key(*c.conn()).value().view(), "k1");

  // A blank key removes the saved one. The provider name sent here is not kept either: the config
  // then shows open-router, not the earlier proxy-api.
  EXPECT_EQ(c.ok("assistant.save", R"({"apiKey":"   ","provider":"Claude-CLI"})").at("hasApiKey"), json::Value(false));
  EXPECT_EQ(c.ok("assistant.config").at("provider"), json::Value("open-router"));
  auto missing = assistant::api_key(*c.conn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Ключ OpenRouter не задан — добавьте его в настройках");
}

// With a limit of 3, ten prompts p0 to p9 leave p7, p8 and p9, oldest first and trimmed. The blank
// prompt is answered with null and pushes none of them out.
TEST(Assistant, RememberedPromptsKeepTheNewestUpToTheLimit) {
  Harness h;
  auto c = h.signed_in();
  c.ok("assistant.save", R"({"historyLimit":3})");
  // The doubled braces are fmt's escape for the literal braces of the JSON object.
  for (int i = 0; i < 10; ++i) c.ok("assistant.remember", fmt::format(R"({{"text":" p{} "}})", i));
  EXPECT_EQ(c.ok("assistant.remember", R"({"text":"  "})"), json::Value(nullptr));
  EXPECT_EQ(c.ok("assistant.history"), J(R"({"prompts":["p7","p8","p9"]})"));
}

TEST(Logs, ReadTheTailAndClear) {
  Harness h;
  auto c = h.signed_in();
  const auto path = h.dir() / "orvanel.log";
  // A log that does not exist yet reads as an empty text with its path, not as an error.
  auto read = c.ok("logs.read");
  EXPECT_EQ(read, J(fmt::format(R"({{"text":"","path":"{}"}})", path.string())));

  {
    // The stream lives in its own block so that it is closed, and its bytes are on disk, before
    // the log is read.
    std::ofstream out(path, std::ios::binary);
    // 300,000 bytes whose last 262,144 begin in the middle of a two-byte letter.
    std::string body(300000 - 262144 - 1, 'a');
    // There are 37,855 letters before this one, so its two bytes lie at offsets 37,855 and 37,856.
    // The tail starts at 37,856, on the second byte.
    body += "\xd0\x96";
    body += std::string(262143, 'b');
    ASSERT_EQ(body.size(), 300000u);
    out << body;
  }
  auto tail = c.ok("logs.read");
  const std::string text(tail.at("text").as_string());
  // The half letter left at the start becomes U+FFFD, which is three bytes in UTF-8, so the text
  // is slightly longer than the tail itself.
  EXPECT_EQ(text, "\xEF\xBF\xBD" + std::string(262143, 'b'));

  // Clearing empties the file but leaves it in place.
  EXPECT_EQ(c.ok("logs.clear"), json::Value(nullptr));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the log should be
  // A search from position 0 that must return 0 is a prefix test; the system's own reason follows
  // the colon and is left open. Reading the same folder gives an empty text without an error.
  EXPECT_EQ(c.error_of("logs.clear", "null").rfind(fmt::format("не очистить журнал {}: ", path.string()), 0), 0u);
  EXPECT_EQ(c.ok("logs.read").at("text"), json::Value(""));
}

// Here ann is signed in before bob, which makes hers the first account; swapping the two lines
// would swap who is refused.
TEST(Logs, OnACoreOfSeveralAccountsOnlyTheFirstReadsOrClearsTheLog) {
  Harness h(CoreOptions{.local = false, .ensure_user = false});
  auto ann = h.signed_in("ann", "pw-ann");
  auto bob = h.signed_in("bob", "pw-bob");
  const auto path = h.dir() / "orvanel.log";
  // The temporary stream closes at the end of this statement, so all 19 bytes are on disk for the
  // size check that follows the refused clear.
  std::ofstream(path, std::ios::binary) << "ann's host 10.0.0.7";
  const std::string refusal = "Журнал этого сервера доступен только его первой учётной записи";
  EXPECT_EQ(bob.error_of("logs.read", "null"), refusal);
  EXPECT_EQ(bob.error_of("logs.clear", "null"), refusal);
  EXPECT_EQ(std::filesystem::file_size(path), 19u);
  EXPECT_EQ(ann.ok("logs.read").at("text"), json::Value("ann's host 10.0.0.7"));
  // A log the clearing makes is the owner's only.
  std::filesystem::remove(path);
  EXPECT_EQ(ann.ok("logs.clear"), json::Value(nullptr));
  // The whole permission set is compared, so any extra bit for the group or for others fails.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The client here has not signed in, so the channel must answer without an account, whether or not
// the core is local.
TEST(Local, AvailableAnswersEveryChannel) {
  for (bool local : {true, false}) {
    Harness h(CoreOptions{.local = local, .ensure_user = false});
    auto answer = h.client().ok("local.available");
    EXPECT_EQ(answer.at("available"), json::Value(local));
#if defined(__APPLE__)
    EXPECT_EQ(answer.at("os"), json::Value("macos"));
#else
    EXPECT_EQ(answer.at("os"), json::Value("linux"));
#endif
  }
}

}  // namespace
}  // namespace quorl::engine
