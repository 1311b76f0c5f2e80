/*
 * Stores a profile's network settings as rows of net_rules, with the configuration as readable
 * JSON and the secrets sealed by the database's key. Each query is bound to the scope's user and
 * profile, so an id from another profile counts as not found. Saving reads the sealed secret
 * first, seals a replacement if the input brings one, writes the row, then returns it as read back
 * through the listing. Listed rules tell only whether a secret exists; the plain text comes from a
 * separate call.
 */
#include "proxies/net_rules.hpp"

#include "json/json.hpp"
#include "store/clock.hpp"
#include "store/database.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::proxies {

using store::Scope;
using store::now;

namespace {

using model::NetRule;
using model::NetRuleInput;

constexpr std::string_view kRuleNotFound = "Настройка не найдена";

// Secrets that carry nothing (absent, null, or an object of nulls and empty texts)
// leave the stored ones in place: a save never removes a rule's secret.
bool carries_secrets(const std::optional<json::Value>& secrets) {
  if (!secrets || secrets->is_null()) return false;
  // A bare string, number or array counts as a secret even when empty; only objects are looked
  // into.
  if (!secrets->is_object()) return true;
  for (const auto& [key, value] : secrets->get_object()) {
    if (value.is_null()) continue;
    // {"a": null, "b": ""} carries nothing, while {"a": "", "b": 0} does, since 0 is neither null
    // nor an empty text.
    if (value.is_string() && value.get_string().empty()) continue;
    return true;
  }
  return false;
}

}  // namespace

std::string net_rule_config_json(const json::Value& value) { return json::write(value, json::Order::Sorted); }

// Gives nothing both for a missing row and for a row whose secret is NULL; callers can't tell the
// two apart.
Result<std::optional<Bytes>> NetRules::stored_secret(const Scope& scope, std::string_view rule_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT secret FROM net_rules WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, rule_id);
  if (!QTRY(stmt.step())) return std::nullopt;
  return stmt.opt_blob(0);
}

Result<NetRule> NetRules::save(const Scope& scope, std::optional<std::string_view> rule_id,
                               const NetRuleInput& input) {
  auto name = util::trim(input.name);
  if (name.empty()) return fail("У настройки должно быть название");
  auto config = net_rule_config_json(input.config);
  std::optional<Bytes> secret;
  // The UPDATE below writes the secret column every time, so the sealed bytes must be fetched
  // first or a save without secrets would erase them.
  if (rule_id) secret = QTRY(stored_secret(scope, *rule_id));
  if (carries_secrets(input.secrets)) {
    Secret text = json::write_secret(*input.secrets, json::Order::Sorted);
    secret = QTRY(db_.key().seal(text.view()));
  }
  std::string id;
  if (!rule_id) {
    id = QTRY(util::new_id());
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO net_rules (id, user_id, profile_id, kind, name, config, secret, created_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8)"));
    stmt.bind_all(id, scope.user_id, scope.profile_id, model::text(input.kind), name, config, secret, now());
    QTRY(stmt.run());
  } else {
    id = std::string(*rule_id);
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "UPDATE net_rules SET kind = ?1, name = ?2, config = ?3, secret = ?4 WHERE user_id = ?5 AND profile_id = ?6 "
        "AND id = ?7"));
    stmt.bind_all(model::text(input.kind), name, config, secret, scope.user_id, scope.profile_id, id);
    QTRY(stmt.run());
    // An unknown id passes the earlier secret lookup as "no secret" and is caught only here, when
    // no row matched.
    if (stmt.changes() == 0) return fail(std::string(kRuleNotFound));
  }
  // The guard taken in either branch is gone by now; get() locks the database again through
  // list().
  return get(scope, id);
}

Result<std::vector<NetRule>> NetRules::list(const Scope& scope) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, kind, name, config, secret IS NOT NULL, created_at FROM net_rules WHERE user_id = ?1 AND "
      "profile_id = ?2 ORDER BY name COLLATE NOCASE"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<NetRule> rules;
  while (QTRY(stmt.step())) {
    NetRule r;
    r.id = stmt.text(0);
    auto kind = model::net_kind_from_text(stmt.text(1));
    // One row with an unknown kind fails the whole listing, and with it get() and the result of
    // save().
    if (!kind) return fail("неизвестный вид настройки");
    r.kind = *kind;
    r.name = stmt.text(2);
    auto config = json::parse(stmt.text(3));
    // A configuration that doesn't parse becomes null, so the rule stays listed and can still be
    // saved over or removed.
    r.config = config ? std::move(*config) : json::Value(nullptr);
    r.hasSecret = stmt.int64(4) != 0;
    r.createdAt = stmt.text(5);
    rules.push_back(std::move(r));
  }
  return rules;
}

Result<NetRule> NetRules::get(const Scope& scope, std::string_view rule_id) {
  auto rules = QTRY(list(scope));
  for (auto& r : rules)
    if (r.id == rule_id) return std::move(r);
  return fail(std::string(kRuleNotFound));
}

Status NetRules::remove(const Scope& scope, std::string_view rule_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM net_rules WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, rule_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) return fail(std::string(kRuleNotFound));
  return {};
}

// An unknown id yields an empty object, not an error; failures come from the database, the
// unsealing or the parsing.
Result<json::Value> NetRules::secrets(const Scope& scope, std::string_view rule_id) {
  auto stored = QTRY(stored_secret(scope, rule_id));
  if (!stored) return json::Value(json::Object{});
  auto plain = QTRY(db_.key().open(*stored));
  return json::parse(plain.view());
}

}  // namespace quorl::proxies
