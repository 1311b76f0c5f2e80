#pragma once
// A cloud profile mirrors the servers of a cloud-provider account: its sealed secret is
// the account's API token and its hosts are the account's servers. The import lists the
// account afresh (the provider's read_account) and reconciles the profile with it here:
// hosts added, refreshed, marked gone; one group per project. Reconciling is store work,
// for the store's thread.
#include <cstdint>

#include "cloud/provider.hpp"
#include "json/json.hpp"
#include "records/values.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Store;
}

namespace quorl::cloud {

struct Counts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t gone = 0;
  std::uint64_t skipped = 0;
};
json::Value to_json(const Counts& counts);

// The store half of the import, on the store's thread: hosts of `origin`, gone marks,
// groups and the synchronisation stamp. The first store failure ends it; what was written
// stays.
Result<Counts> reconcile(store::Store& store, const store::Scope& scope, model::OriginKind origin,
                         const Account& account);

}  // namespace quorl::cloud
