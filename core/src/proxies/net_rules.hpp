#pragma once
// Saved network settings of a profile (VPN and proxy configurations); the secret part
// of each is sealed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::proxies {

// A network setting's configuration as stored: compact JSON, object keys sorted.
// (boost::json::value is json::Value; spelled so to need only the library's forward header.)
std::string net_rule_config_json(const boost::json::value& value);

class NetRules {
 public:
  explicit NetRules(store::Database& db) : db_(db) {}

  // A new rule without an id, else the rule of that id. The name is trimmed and
  // required. Secrets that carry nothing (absent, null, or an object of nulls and empty
  // texts) leave the stored ones in place; anything else replaces them whole.
  Result<model::NetRule> save(const store::Scope& scope, std::optional<std::string_view> rule_id,
                              const model::NetRuleInput& input);
  // By name, without case.
  Result<std::vector<model::NetRule>> list(const store::Scope& scope);
  Result<model::NetRule> get(const store::Scope& scope, std::string_view rule_id);
  Status remove(const store::Scope& scope, std::string_view rule_id);
  // The unsealed secrets; an empty object when there are none.
  Result<boost::json::value> secrets(const store::Scope& scope, std::string_view rule_id);

 private:
  Result<std::optional<Bytes>> stored_secret(const store::Scope& scope, std::string_view rule_id);

  store::Database& db_;
};

}  // namespace quorl::proxies
