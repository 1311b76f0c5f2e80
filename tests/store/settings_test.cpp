// Per-user settings, sealed settings, trusted host keys and the device id.
#include <thread>

#include "assistant/settings.hpp"
#include "memory/homes.hpp"
#include "shop/settings.hpp"
#include "store_fixture.hpp"
#include "sync/settings.hpp"

namespace quorl::store::testing {
namespace {

using SettingsTest = StoreTest;
using OptText = std::optional<std::string>;

// Checks values that the store keeps per user as text under a key (start folders, sync account,
// assistant and shop settings, prompt history, device id) and the fingerprints kept per host.
// Tests write through a settings class and inspect the stored text with store().state(), or plant
// a damaged text there and see how the class reads it. Settings objects are built anew from
// store().database() at each use, so what one call leaves for the next passes through that
// database.
TEST_F(SettingsTest, StartFoldersFallBackFromOwnToLastVisitedToTheDefault) {
  const std::string u = "u1";
  // With nothing stored, servers start in the built-in /var, while the local computer has no start
  // folder at all.
  auto homes = quorl::memory::Homes(store().database()).defaults(u).value();
  EXPECT_EQ(homes.first, "/var");
  EXPECT_EQ(homes.second, std::nullopt);
  EXPECT_EQ(quorl::memory::Homes(store().database()).start(u, "A").value(), OptText("/var"));
  EXPECT_EQ(quorl::memory::Homes(store().database()).start(u, "local").value(), std::nullopt);

  // The * entry serves servers without a folder of their own. Its value is trimmed before storing,
  // as the JSON below shows.
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set(u, "*", " /srv "));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set(u, "A", "/opt/app"));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).record_last(u, "B", "/tmp"));
  // A already has its own folder, so this one stays hidden until that entry is removed further
  // down.
  ASSERT_TRUE(quorl::memory::Homes(store().database()).record_last(u, "A", "/ignored"));
  // An empty last folder is still a recorded value: C starts at "" and does not fall through to
  // /srv.
  ASSERT_TRUE(quorl::memory::Homes(store().database()).record_last(u, "C", ""));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set(u, "local", "/Users/anna"));
  // Last visited folders are missing from this text because they live under a separate key,
  // last_paths.
  EXPECT_EQ(store().state().get(u, "homes").value(), OptText(R"({"*":"/srv","A":"/opt/app","local":"/Users/anna"})"));

  // The search goes from the own entry to the last visited folder, then to *, and then to /var. A
  // stops at the first step, B and C at the second, D at the third.
  struct Case {
    const char* host;
    OptText start;
  } cases[] = {{"A", "/opt/app"}, {"B", "/tmp"}, {"C", ""}, {"D", "/srv"}, {"local", "/Users/anna"}};
  for (const auto& c : cases) EXPECT_EQ(quorl::memory::Homes(store().database()).start(u, c.host).value(), c.start) << c.host;

  EXPECT_EQ(quorl::memory::Homes(store().database()).get(u, "A").value(), std::make_pair(OptText("/opt/app"), OptText("/srv")));
  // The second part is the default that applies to the host. It is empty for local because *
  // covers servers only.
  EXPECT_EQ(quorl::memory::Homes(store().database()).get(u, "local").value(), std::make_pair(OptText("/Users/anna"), OptText()));
  EXPECT_EQ(quorl::memory::Homes(store().database()).defaults(u).value(), std::make_pair(std::string("/srv"), OptText("/Users/anna")));

  // Blanks or nothing remove the entry; settings of another user are apart.
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set(u, "A", "   "));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set(u, "*", std::nullopt));
  // With its own entry gone, A shows the last visited folder recorded earlier; D has lost * as
  // well and ends at /var.
  EXPECT_EQ(quorl::memory::Homes(store().database()).start(u, "A").value(), OptText("/ignored"));
  EXPECT_EQ(quorl::memory::Homes(store().database()).start(u, "D").value(), OptText("/var"));
  EXPECT_EQ(quorl::memory::Homes(store().database()).start("u2", "B").value(), OptText("/var"));
}

TEST_F(SettingsTest, ABrokenFolderMapReadsEmptyAndIsReplacedByTheNextWrite) {
  ASSERT_TRUE(store().state().set("u1", "homes", "not json"));
  EXPECT_EQ(quorl::memory::Homes(store().database()).start("u1", "A").value(), OptText("/var"));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).set("u1", "A", "/x"));
  EXPECT_EQ(store().state().get("u1", "homes").value(), OptText(R"({"A":"/x"})"));
  // This is valid JSON with a value of the wrong type. The whole map counts as broken, so A is
  // gone after the next write instead of being kept beside B.
  ASSERT_TRUE(store().state().set("u1", "last_paths", R"({"A":1})"));
  ASSERT_TRUE(quorl::memory::Homes(store().database()).record_last("u1", "B", "/y"));
  EXPECT_EQ(store().state().get("u1", "last_paths").value(), OptText(R"({"B":"/y"})"));
}

TEST_F(SettingsTest, SealedSettingsRoundTripAndReportDamage) {
  model::ServerAccount account{"https://sync.example:8443", "anna", secret("tok")};
  ASSERT_TRUE(quorl::sync::Settings(store().database()).save_account("u1", account));
  auto stored = store().state().get("u1", "server").value().value();
  EXPECT_EQ(stored.find("anna"), std::string::npos);  // sealed, not clear
  EXPECT_EQ(quorl::sync::Settings(store().database()).account("u1").value(), std::optional(account));

  ASSERT_TRUE(quorl::sync::Settings(store().database()).save_passphrase("u1", " my phrase "));
  // Unlike folders, a passphrase keeps its surrounding blanks, since they are part of the secret.
  EXPECT_EQ(quorl::sync::Settings(store().database()).passphrase("u1").value()->view(), " my phrase ");
  EXPECT_FALSE(quorl::sync::Settings(store().database()).passphrase("u2").value());

  auto flip = stored;
  // Swapping the first character keeps the text valid base64 but changes the first decoded byte,
  // so decryption is what fails. The other case starts with !, which is outside the base64
  // alphabet, so decoding fails before any decryption.
  flip[0] = flip[0] == 'A' ? 'B' : 'A';
  struct Case {
    std::string value;
    std::string error;
  } cases[] = {
      {flip, "секрет не расшифровывается этим мастер-ключом"},
      {"!" + stored.substr(1), "данные не в base64"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store().state().set("u1", "server", c.value));
    auto read = quorl::sync::Settings(store().database()).account("u1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }

  ASSERT_TRUE(store().state().set("u1", "publish", "{}"));
  // The loop left an unreadable account behind, so forgetting has to work without reading it. The
  // publish entry goes with the account.
  ASSERT_TRUE(quorl::sync::Settings(store().database()).forget_account("u1"));
  EXPECT_FALSE(quorl::sync::Settings(store().database()).account("u1").value());
  EXPECT_FALSE(store().state().get("u1", "publish").value());
}

TEST_F(SettingsTest, AbsentSettingsGiveTheirDefaults) {
  EXPECT_EQ(assistant::Settings(store().database()).config("u1").value(), model::AssistantConfig{});
  EXPECT_EQ(shop::Settings(store().database()).config("u1").value(), model::ProxyLineConfig{});
  EXPECT_TRUE(assistant::Settings(store().database()).history("u1").value().empty());
  // No account is a successful result holding nothing, unlike the damaged account above, which is
  // an error.
  EXPECT_FALSE(quorl::sync::Settings(store().database()).account("u1").value());

  model::AssistantConfig config;
  config.provider = model::AssistantProvider::CodexCli;
  config.apiKey = secret("k");
  config.historyLimit = 7;
  ASSERT_TRUE(assistant::Settings(store().database()).save_config("u1", config));
  EXPECT_EQ(assistant::Settings(store().database()).config("u1").value(), config);
  ASSERT_TRUE(shop::Settings(store().database()).save_config("u1", model::ProxyLineConfig{secret("pl")}));
  EXPECT_EQ(shop::Settings(store().database()).config("u1").value().apiKey.view(), "pl");
}

TEST_F(SettingsTest, SyncAutoIsOnlyTheTextOne) {
  struct Case {
    OptText value;
    bool on;
  } cases[] = {{std::nullopt, false}, {"1", true}, {"0", false}, {" 1", false}, {"true", false}};
  for (const auto& c : cases) {
    // A row without a value clears the key, so the first case really tests an absent entry and not
    // an empty text.
    ASSERT_TRUE(c.value ? store().state().set("u1", "sync_auto", *c.value) : store().state().clear("u1", "sync_auto"));
    EXPECT_EQ(quorl::sync::Settings(store().database()).auto_sync("u1").value(), c.on) << c.value.value_or("(none)");
  }
  ASSERT_TRUE(quorl::sync::Settings(store().database()).set_last_at("u1"));
  EXPECT_EQ(store().state().get("u1", "sync_last_at").value()->back(), 'Z');
}

TEST_F(SettingsTest, PromptHistoryKeepsTheNewestTwoHundred) {
  // These 201 prompts and the repeated p200 make 202. Keeping the newest 200 drops p0 and p1, so
  // the list starts at p2, and the repeat is stored as an entry of its own in the last two places.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(assistant::Settings(store().database()).remember("u1", "p" + std::to_string(i)));
  ASSERT_TRUE(assistant::Settings(store().database()).remember("u1", "p200"));
  auto prompts = assistant::Settings(store().database()).history("u1").value();
  ASSERT_EQ(prompts.size(), 200u);
  EXPECT_EQ(prompts.front(), "p2");
  EXPECT_EQ(prompts[198], "p200");
  EXPECT_EQ(prompts[199], "p200");

  // A list that no longer parses reads as empty and is replaced by the next prompt.
  auto sealed = store().master_key().seal("[1,2").value();
  ASSERT_TRUE(store().state().set("u1", "assistant_history", util::encode_base64(sealed)));
  EXPECT_TRUE(assistant::Settings(store().database()).history("u1").value().empty());
  ASSERT_TRUE(assistant::Settings(store().database()).remember("u1", "fresh"));
  EXPECT_EQ(assistant::Settings(store().database()).history("u1").value(), std::vector<std::string>{"fresh"});
}

TEST_F(SettingsTest, HostKeyTrustOnFirstUse) {
  // The first check of a host stores the fingerprint and accepts it; later ones accept only
  // exactly the same text, letter case included.
  EXPECT_TRUE(store().host_keys().check("h1", "SHA256:aaa").value());
  EXPECT_TRUE(store().host_keys().check("h1", "SHA256:aaa").value());
  EXPECT_FALSE(store().host_keys().check("h1", "SHA256:bbb").value());
  EXPECT_FALSE(store().host_keys().check("h1", "sha256:aaa").value());
  // The refused fingerprints did not replace the stored one.
  EXPECT_EQ(raw().one("SELECT fingerprint FROM host_keys WHERE host_id = 'h1'"), "SHA256:aaa");
  // Trust is kept per host: the fingerprint refused for h1 is accepted as the first one of h2.
  EXPECT_TRUE(store().host_keys().check("h2", "SHA256:bbb").value());
}

// Many threads meeting an unknown host (or a missing device id) at once agree on
// exactly one stored value.
TEST_F(SettingsTest, RacingFirstUsesEndWithOneStoredValue) {
  constexpr int kThreads = 8;
  // Not vector<bool>, whose packed bits would make threads writing neighbouring elements race.
  // With int, each thread writes only an element of its own.
  std::vector<int> trusted(kThreads);
  std::vector<std::string> devices(kThreads);
  {
    // A jthread joins when destroyed, so the end of this block waits for all the threads before
    // their results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        trusted[i] = store().host_keys().check("h", "SHA256:" + std::to_string(i)).value() ? 1 : 0;
        devices[i] = quorl::sync::Settings(store().database()).device_id("u1").value();
      });
  }
  auto kept = raw().rows("SELECT fingerprint FROM host_keys WHERE host_id = 'h'");
  ASSERT_EQ(kept.size(), 1u);
  for (int i = 0; i < kThreads; ++i) {
    // A thread was accepted exactly when the stored fingerprint is its own, so one of the eight
    // wins and the others are refused.
    EXPECT_EQ(trusted[i] == 1, kept[0][0] == "SHA256:" + std::to_string(i));
    EXPECT_EQ(devices[i], devices[0]);
  }
  EXPECT_EQ(quorl::sync::Settings(store().database()).device_id("u1").value(), devices[0]);
  // The query does not filter by user, so it has to run before u2 gets a device id in the next
  // line.
  EXPECT_EQ(raw().one("SELECT value FROM app_state WHERE key = 'device'"), devices[0]);
  EXPECT_NE(quorl::sync::Settings(store().database()).device_id("u2").value(), devices[0]);
}

}  // namespace
}  // namespace quorl::store::testing
