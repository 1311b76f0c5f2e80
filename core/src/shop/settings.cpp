/*
 * Keeps each user's proxy-shop settings as one sealed text: saving serialises and seals it,
 * loading unseals and parses it.
 */
#include "shop/settings.hpp"

#include "store/record_text.hpp"

namespace quorl::shop {
namespace {

// Loading and saving share this key; after a change, settings already stored would read as
// defaults.
constexpr std::string_view kProxyline = "proxyline";

}  // namespace

Result<model::ProxyLineConfig> Settings::config(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kProxyline));
  if (!plain) return model::ProxyLineConfig{};
  return store::record_text::read_proxyline_config(plain->view());
}

Status Settings::save_config(std::string_view user_id, const model::ProxyLineConfig& config) {
  Secret text(store::record_text::write(config));
  return state_.set_sealed(user_id, kProxyline, text.view());
}

}  // namespace quorl::shop
