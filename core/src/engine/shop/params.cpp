/*
 * Binds the required key apiKey to its Secret field; the spec is built once, on the first call.
 */
#include "engine/shop/params.hpp"

namespace quorl::engine::shop {

using records::RecordSpec;
using records::required;

const RecordSpec<ProxyLineSave>& record_spec(std::type_identity<ProxyLineSave>) {
  static const RecordSpec<ProxyLineSave> spec{"ProxyLineSave", {required("apiKey", &ProxyLineSave::apiKey)}};
  return spec;
}

}  // namespace quorl::engine::shop
