/*
 * Turns PEM text, built in or supplied by the caller, into OpenSSL certificate stores. Both routes
 * parse through add_pem, whose count goes into Anchors beside the store. The built-in store and
 * the joined bundle are made on first use, then shared.
 */
#include "trust/anchors.hpp"

#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "trust/anchors_store.hpp"

namespace quorl::trust {

namespace detail {
extern const std::string_view kBuiltinAnchors[];
extern const std::size_t kBuiltinAnchorCount;
}  // namespace detail

namespace {

// Adds every certificate of `pem` to `store`; the number added.
std::size_t add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  std::size_t added = 0;
  // Parsing stops at the first null, whether the text has ended or a block cannot be read.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference, so the parsed one is released even when adding failed.
    X509_free(cert);
  }
  BIO_free(bio);
  return added;
}

}  // namespace

std::span<const std::string_view> builtin_anchor_pems() {
  return {detail::kBuiltinAnchors, detail::kBuiltinAnchorCount};
}

std::string_view builtin_anchor_bundle() {
  // Static, so the returned view outlives the call.
  static const std::string bundle = [] {
    std::string all;
    for (auto pem : builtin_anchor_pems()) all += pem;
    return all;
  }();
  return bundle;
}

const Anchors& Anchors::builtin() {
  static const Anchors anchors = [] {
    auto store = std::make_shared<Store>(X509_STORE_new());
    std::size_t count = 0;
    for (auto pem : builtin_anchor_pems()) count += add_pem(store->store, pem);
    return Anchors(std::move(store), count);
  }();
  return anchors;
}

Result<Anchors> Anchors::from_pem(std::string_view pem) {
  auto store = std::make_shared<Store>(X509_STORE_new());
  std::size_t count = add_pem(store->store, pem);
  // Text without a usable certificate is an error, not an empty set.
  if (count == 0) return fail("В наборе корневых сертификатов нет ни одного сертификата");
  return Anchors(std::move(store), count);
}

}  // namespace quorl::trust
