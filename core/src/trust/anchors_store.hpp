#pragma once
// The OpenSSL side of Anchors (for the TLS set-up only).
#include <openssl/x509_vfy.h>

#include "trust/anchors.hpp"

namespace quorl::trust {

struct Anchors::Store {
  explicit Store(X509_STORE* s) : store(s) {}
  ~Store() { X509_STORE_free(store); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  X509_STORE* store;
};

}  // namespace quorl::trust
