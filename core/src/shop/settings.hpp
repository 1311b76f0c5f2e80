#pragma once
// A user's proxy-shop settings (its API key), sealed. The shop's proxies themselves
// are rows of Proxies with the source "proxyline". Built over the store's database where
// it is needed; it holds nothing of its own.
#include <string_view>

#include "records/model.hpp"
#include "store/state.hpp"
#include "util/error.hpp"

namespace quorl::shop {

class Settings {
 public:
  explicit Settings(store::Database& db) : state_(db) {}

  // The defaults when nothing is stored.
  Result<model::ProxyLineConfig> config(std::string_view user_id);
  Status save_config(std::string_view user_id, const model::ProxyLineConfig& config);

 private:
  store::State state_;
};

}  // namespace quorl::shop
