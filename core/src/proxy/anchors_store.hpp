#pragma once
// The OpenSSL side of TrustAnchors (for the TLS set-up only).
#include <openssl/x509_vfy.h>

#include "proxy/anchors.hpp"

namespace quorl::proxy {

struct TrustAnchors::Store {
  explicit Store(X509_STORE* s) : store(s) {}
  ~Store() { X509_STORE_free(store); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  X509_STORE* store;
};

}  // namespace quorl::proxy
