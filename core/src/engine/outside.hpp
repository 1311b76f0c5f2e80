#pragma once
// The HTTP settings of one call to an outside service (the cloud provider, the proxy
// shop): the core's limit for such a request and its pool for libcurl's blocking work.
// Where the services are is a part of the core (the endpoints of cloud/timeweb.hpp and
// shop/proxyline.hpp), which tests point at stand-ins.
#include <memory>

#include "outside/http.hpp"

namespace quorl::engine {

class Core;

outside::HttpOptions http_options(const std::shared_ptr<Core>& core);

}  // namespace quorl::engine
