#pragma once
// Saved proxies of a profile, entered by hand or bought from the proxy shop; the password is
// sealed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "store/scope.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::proxies {

// A proxy's login and unsealed password.
struct ProxyCredentials {
  std::optional<std::string> username;
  std::optional<Secret> password;
};

class SavedProxies {
 public:
  explicit SavedProxies(store::Database& db) : db_(db) {}

  // By label, without case.
  Result<std::vector<model::Proxy>> list(const store::Scope& scope);
  Result<model::Proxy> get(const store::Scope& scope, std::string_view proxy_id);
  Result<model::Proxy> create(const store::Scope& scope, const model::ProxyInput& input, model::ProxySource source,
                              std::optional<std::string_view> external_id);
  // A password the input leaves out is kept unless the input forgets it.
  Result<model::Proxy> update(const store::Scope& scope, std::string_view proxy_id, const model::ProxyInput& input);
  Status remove(const store::Scope& scope, std::string_view proxy_id);
  Status set_status(const store::Scope& scope, std::string_view proxy_id, model::ProxyStatus status);
  // A shop proxy by its shop id: created the first time, later only its connection
  // fields change (label and tags stay as the user set them).
  Result<model::Proxy> upsert_from_shop(const store::Scope& scope, std::string_view external_id,
                                        const model::ProxyInput& input);
  Result<ProxyCredentials> secrets(const store::Scope& scope, std::string_view proxy_id);

 private:
  Result<std::optional<Bytes>> stored_secret(const store::Scope& scope, std::string_view proxy_id);
  Result<std::optional<Bytes>> seal_secret(const model::ProxyInput& input, const std::optional<Bytes>& stored);

  store::Database& db_;
};

}  // namespace quorl::proxies
