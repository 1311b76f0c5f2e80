/*
 * Keeps a user's ProxyLine settings as one sealed text in the state store, under a single key that
 * reading and saving share.
 */
#include "store/proxy_shop.hpp"

#include "store/record_text.hpp"

namespace quorl::store {
namespace {

constexpr std::string_view kProxyline = "proxyline";

}  // namespace

Result<model::ProxyLineConfig> ProxyShop::config(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kProxyline));
  // A user who has saved nothing gets the default settings, not an error.
  if (!plain) return model::ProxyLineConfig{};
  return record_text::read_proxyline_config(plain->view());
}

Status ProxyShop::save_config(std::string_view user_id, const model::ProxyLineConfig& config) {
  Secret text(record_text::write(config));
  return state_.set_sealed(user_id, kProxyline, text.view());
}

}  // namespace quorl::store
