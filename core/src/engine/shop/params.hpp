#pragma once
// Parameters of the proxy shop's methods.
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::shop {

struct ProxyLineSave {
  Secret apiKey;
  friend bool operator==(const ProxyLineSave&, const ProxyLineSave&) = default;
};

const records::RecordSpec<ProxyLineSave>& record_spec(std::type_identity<ProxyLineSave>);

}  // namespace quorl::engine::shop
