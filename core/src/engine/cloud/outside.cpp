/*
 * Builds the HTTP options of one outside request from the core's limit and offload pool.
 */
#include "engine/cloud/outside.hpp"

#include "engine/core.hpp"

namespace quorl::engine::cloud {

services::HttpOptions http_options(const std::shared_ptr<Core>& core) {
  services::HttpOptions http;
  http.limit = core->limits().outside;
  http.offload = core->offload();
  return http;
}

}  // namespace quorl::engine::cloud
