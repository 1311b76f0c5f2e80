// Proxies and saved network settings: their secret rules and lenient rows.
#include "json/json.hpp"
#include "proxies/net_rules.hpp"
#include "proxies/saved.hpp"
#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

using model::ProxyInput;
using OptText = std::optional<std::string>;

// A filled-in input with no username, password, country or tags; tests add what they need.
ProxyInput proxy_input(std::string label) {
  ProxyInput p;
  p.label = std::move(label);
  p.protocol = model::ProxyProtocol::Socks5;
  p.host = "10.0.0.1";
  p.port = 1080;
  return p;
}

// Keeps a missing secret apart from an empty one: no value gives nullopt, an empty secret gives
// "". The password cases depend on that difference.
OptText text_of(const std::optional<Secret>& s) { return s ? OptText(std::string(s->view())) : std::nullopt; }

class ProxiesTest : public StoreTest {
 protected:
  Scope scope = Scope::make("u1", "default");
};

TEST_F(ProxiesTest, PasswordMergeOnUpdate) {
  struct Case {
    const char* what;
    // No value leaves the password out of the update, while "" sends an empty password.
    std::optional<const char*> password;
    bool forget;
    OptText after;
  } cases[] = {
      {"no password keeps", std::nullopt, false, "old"},
      {"new password replaces", "new", false, "new"},
      {"empty password is stored", "", false, ""},
      {"forget removes", std::nullopt, true, std::nullopt},
      {"forget with a password stores it", "new", true, "new"},
  };
  // Each round creates its own proxy with the password "old", so unlike the network setting cases
  // further down, these don't depend on one another.
  for (const auto& c : cases) {
    auto first = proxy_input("p");
    first.username = "login";
    first.password = secret("old");
    auto proxy = quorl::proxies::SavedProxies(store().database()).create(scope, first, model::ProxySource::Manual, std::nullopt).value();
    EXPECT_TRUE(proxy.hasSecret);
    auto next = proxy_input("p2");
    next.username = "login";
    if (c.password) next.password = secret(*c.password);
    // A new password wins over the forget flag: with "new" and forget both set, "new" is stored.
    // Forget clears the old password only when none is sent.
    next.forgetSecret = c.forget;
    auto updated = quorl::proxies::SavedProxies(store().database()).update(scope, proxy.id, next);
    ASSERT_TRUE(updated) << c.what << ": " << error_text(updated);
    // The flag tells whether a password is stored, not whether it has text, so an empty password
    // still gives true.
    EXPECT_EQ(updated->hasSecret, c.after.has_value()) << c.what;
    auto creds = quorl::proxies::SavedProxies(store().database()).secrets(scope, proxy.id).value();
    EXPECT_EQ(creds.username, OptText("login"));
    EXPECT_EQ(text_of(creds.password), c.after) << c.what;
  }
  EXPECT_EQ(error_text(quorl::proxies::SavedProxies(store().database()).update(scope, "nope", proxy_input("x"))), "Прокси не найден");
  EXPECT_EQ(error_text(quorl::proxies::SavedProxies(store().database()).remove(scope, "nope")), "Прокси не найден");
  EXPECT_EQ(error_text(quorl::proxies::SavedProxies(store().database()).secrets(scope, "nope")), "Прокси не найден");
  // Setting the status of an unknown proxy succeeds, while update, remove and secrets report it as
  // not found.
  EXPECT_TRUE(quorl::proxies::SavedProxies(store().database()).set_status(scope, "nope", model::ProxyStatus::Alive));
}

TEST_F(ProxiesTest, ShopImportUpdatesTheSameRowKeepingLabelAndTags) {
  auto first = proxy_input("shop");
  first.username = "u";
  first.country = "NL";
  first.password = secret("p1");
  // The external id "777" ties later imports to this row.
  auto created = quorl::proxies::SavedProxies(store().database()).upsert_from_shop(scope, "777", first).value();
  EXPECT_EQ(created.source, model::ProxySource::Proxyline);
  EXPECT_EQ(created.externalId, OptText("777"));
  auto edited = first;
  edited.label = "my label";
  edited.tags = {"eu"};
  ASSERT_TRUE(quorl::proxies::SavedProxies(store().database()).update(scope, created.id, edited));

  // This second import carries no username, country or password, which shows what a missing field
  // does to each of them.
  auto again = proxy_input("shop again");
  again.protocol = model::ProxyProtocol::Http;
  again.host = "10.0.0.2";
  auto updated = quorl::proxies::SavedProxies(store().database()).upsert_from_shop(scope, "777", again).value();
  EXPECT_EQ(updated.id, created.id);
  EXPECT_EQ(updated.label, "my label");
  EXPECT_EQ(updated.tags, std::vector<std::string>{"eu"});
  EXPECT_EQ(updated.protocol, model::ProxyProtocol::Http);
  EXPECT_EQ(updated.host, "10.0.0.2");
  // Username and country are overwritten by the import and so become empty, while the label, tags
  // and password survive it.
  EXPECT_FALSE(updated.username);
  EXPECT_FALSE(updated.country);
  EXPECT_EQ(text_of(quorl::proxies::SavedProxies(store().database()).secrets(scope, created.id).value().password), OptText("p1"));
  EXPECT_EQ(quorl::proxies::SavedProxies(store().database()).list(scope).value().size(), 1u);
}

TEST_F(ProxiesTest, RowsReadLenientlyAndListByLabelWithoutCase) {
  // Plain byte order would put "Beta" before "alpha", so the expected order holds only when case
  // is ignored.
  for (auto label : {"gamma", "Beta", "alpha"})
    ASSERT_TRUE(quorl::proxies::SavedProxies(store().database()).create(scope, proxy_input(label), model::ProxySource::Manual, std::nullopt));
  // None of these values is readable as stored: three are unknown words and the tags hold a number
  // instead of text. Each falls back to a default, and the row stays in the list.
  raw().exec("UPDATE proxies SET protocol = 'HTTP', status = 'Alive', source = 'shop', tags = '[1]' WHERE label = "
             "'gamma'");
  auto list = quorl::proxies::SavedProxies(store().database()).list(scope).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "alpha");
  EXPECT_EQ(list[1].label, "Beta");
  EXPECT_EQ(list[2].protocol, model::ProxyProtocol::Socks5);
  EXPECT_EQ(list[2].status, model::ProxyStatus::Unknown);
  EXPECT_EQ(list[2].source, model::ProxySource::Manual);
  EXPECT_TRUE(list[2].tags.empty());
  // Setting a status also records when the proxy was checked.
  ASSERT_TRUE(quorl::proxies::SavedProxies(store().database()).set_status(scope, list[0].id, model::ProxyStatus::Dead));
  auto checked = quorl::proxies::SavedProxies(store().database()).get(scope, list[0].id).value();
  EXPECT_EQ(checked.status, model::ProxyStatus::Dead);
  EXPECT_TRUE(checked.checkedAt);
}

TEST_F(ProxiesTest, NetworkSettingSecretsAreKeptUnlessReplaced) {
  model::NetRuleInput input;
  input.kind = model::NetKind::Vless;
  input.name = "  vless one ";
  // The keys are out of order on purpose: the stored text below has them sorted at both levels and
  // without spaces.
  input.config = json::parse(R"({"b":1,"a":{"d":2,"c":3}})").value();
  auto created = quorl::proxies::NetRules(store().database()).save(scope, std::nullopt, input).value();
  EXPECT_EQ(created.name, "vless one");
  EXPECT_FALSE(created.hasSecret);
  EXPECT_EQ(raw().one("SELECT config FROM net_rules"), R"({"a":{"c":3,"d":2},"b":1})");
  // A setting saved without secrets reads back as an empty object, not as an error.
  EXPECT_EQ(json::write(quorl::proxies::NetRules(store().database()).secrets(scope, created.id).value()), "{}");

  // The cases form a chain on one setting: each starts from what the previous one stored, so
  // moving or removing a row changes what later rows expect.
  struct Case {
    const char* what;
    std::optional<const char*> secrets;
    const char* stored_after;
  } cases[] = {
      {"first secrets", R"({"password":"p","secret":"s"})", R"({"password":"p","secret":"s"})"},
      {"absent keeps", std::nullopt, R"({"password":"p","secret":"s"})"},
      {"null keeps", "null", R"({"password":"p","secret":"s"})"},
      {"empty fields keep", R"({"password":"","secret":null})", R"({"password":"p","secret":"s"})"},
      {"empty object keeps", "{}", R"({"password":"p","secret":"s"})"},
      {"a real value replaces whole", R"({"password":"q","secret":""})", R"({"password":"q","secret":""})"},
      {"a non-object replaces", R"("link")", R"("link")"},
      {"an empty list replaces", "[]", "[]"},
      {"a zero replaces", R"({"a":0})", R"({"a":0})"},
      {"false replaces", R"({"a":false})", R"({"a":false})"},
      {"an empty object under a key replaces", R"({"a":{}})", R"({"a":{}})"},
      {"a blank text replaces", R"({"a":" "})", R"({"a":" "})"},
      {"then empty fields keep it", R"({"http":"","https":null})", R"({"a":" "})"},
  };
  // Old secrets are kept when the new value is absent, null, an empty object, or an object whose
  // fields are all null or "". Anything else counts as real, including 0, false, a single space
  // and an empty list. It replaces the whole value without merging: sending password "q" with an
  // empty secret stores that empty secret and drops the old "s".
  for (const auto& c : cases) {
    input.secrets = c.secrets ? std::optional(json::parse(*c.secrets).value()) : std::nullopt;
    // Passing an id updates that setting; passing nullopt, as above, creates one.
    auto saved = quorl::proxies::NetRules(store().database()).save(scope, created.id, input);
    ASSERT_TRUE(saved) << c.what << ": " << error_text(saved);
    EXPECT_TRUE(saved->hasSecret) << c.what;
    EXPECT_EQ(json::write(quorl::proxies::NetRules(store().database()).secrets(scope, created.id).value()), c.stored_after) << c.what;
  }

  input.name = "   ";
  EXPECT_EQ(error_text(quorl::proxies::NetRules(store().database()).save(scope, created.id, input)), "У настройки должно быть название");
  // The name must be valid again here, so that the error comes from the unknown id.
  input.name = "x";
  EXPECT_EQ(error_text(quorl::proxies::NetRules(store().database()).save(scope, std::string_view("nope"), input)), "Настройка не найдена");
  EXPECT_EQ(error_text(quorl::proxies::NetRules(store().database()).remove(scope, "nope")), "Настройка не найдена");
  // Reading secrets for an unknown setting gives an empty object, whereas saved proxies return an
  // error.
  EXPECT_EQ(json::write(quorl::proxies::NetRules(store().database()).secrets(scope, "nope").value()), "{}");

  // A config that doesn't parse reads as null and the setting can still be loaded.
  raw().exec("UPDATE net_rules SET config = 'not json'");
  EXPECT_TRUE(quorl::proxies::NetRules(store().database()).get(scope, created.id).value().config.is_null());
  // The kind has no fallback, unlike the proxy fields: one unknown kind makes the whole list fail.
  raw().exec("UPDATE net_rules SET kind = 'VPN'");
  EXPECT_EQ(error_text(quorl::proxies::NetRules(store().database()).list(scope)), "неизвестный вид настройки");
}

}  // namespace
}  // namespace quorl::store::testing
