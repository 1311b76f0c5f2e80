#pragma once
// The HTTP settings of one call to the cloud provider or the proxy shop: the core's limit
// for such a request and its pool for libcurl's blocking work. Where the services are is a part of the core (the endpoints of
// services/timeweb.hpp and services/proxyline.hpp), which tests point at stand-ins.
#include <memory>

#include "services/http.hpp"

namespace quorl::engine {
class Core;
}

namespace quorl::engine::cloud {

services::HttpOptions http_options(const std::shared_ptr<Core>& core);

}  // namespace quorl::engine::cloud
