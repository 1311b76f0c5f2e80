#pragma once
// Trust anchors: the root authorities a TLS server's chain must lead to. The built-in set is
// compiled in from the distribution's CA bundle when the program is built; the machine's
// trust store is never read at run time.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "util/error.hpp"

namespace quorl::trust {

class Anchors {
 public:
  struct Store;  // the certificate store of the TLS library, shared read-only

  // Parsed once, on first use.
  static const Anchors& builtin();
  // A set of one's own (PEM certificates), for tests that run a server with a test CA.
  // Error: "В наборе корневых сертификатов нет ни одного сертификата".
  static Result<Anchors> from_pem(std::string_view pem);

  std::size_t size() const { return count_; }
  const std::shared_ptr<Store>& store() const { return store_; }

 private:
  Anchors(std::shared_ptr<Store> store, std::size_t count) : store_(std::move(store)), count_(count) {}
  std::shared_ptr<Store> store_;
  std::size_t count_ = 0;
};

// The PEM text of each built-in anchor, and all of them as one bundle (for an HTTP client
// that takes its roots as a PEM blob).
std::span<const std::string_view> builtin_anchor_pems();
std::string_view builtin_anchor_bundle();

}  // namespace quorl::trust
