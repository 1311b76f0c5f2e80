#include "services/anchors.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace quorl::services {

// Until the built-in set of the TLS streams is reachable from here, the distribution's
// bundle is read once, on first use.
std::string_view trust_bundle() {
  static const std::string bundle = [] {
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bundle;
}

}  // namespace quorl::services
