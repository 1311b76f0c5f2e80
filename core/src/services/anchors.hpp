#pragma once
// The trust anchors of outgoing HTTPS requests, as one PEM bundle.
#include <string_view>

namespace quorl::services {

// The root certificates a server's chain must lead to; the machine's own trust settings
// are not consulted. Lives as long as the process.
std::string_view trust_bundle();

}  // namespace quorl::services
