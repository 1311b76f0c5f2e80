/*
 * Builds fresh HTTP options per call from the core's limits and offload; core must not be null.
 */
#include "engine/outside.hpp"

#include "engine/core.hpp"

namespace quorl::engine {

outside::HttpOptions http_options(const std::shared_ptr<Core>& core) {
  outside::HttpOptions http;
  http.limit = core->limits().outside;
  http.offload = core->offload();
  return http;
}

}  // namespace quorl::engine
