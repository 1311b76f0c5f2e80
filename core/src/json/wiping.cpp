/*
 * Hands out memory from an upstream resource or operator new, and wipes each block before giving
 * it back. One process-wide instance, made on first use, serves both the boost::json storage and
 * the tree allocator.
 */
#include "json/wiping.hpp"

#include <new>

#include "util/secret.hpp"

namespace quorl::json {

namespace {
bool over_aligned(std::size_t align) { return align > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }
}  // namespace

void* WipingResource::do_allocate(std::size_t bytes, std::size_t align) {
  if (upstream_ != nullptr) return upstream_->allocate(bytes, align);
  if (over_aligned(align)) return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}

void WipingResource::do_deallocate(void* block, std::size_t bytes, std::size_t align) {
  // Must come before either release path, since the block may not be touched once it is freed.
  secure_wipe(block, bytes);
  if (upstream_ != nullptr) {
    upstream_->deallocate(block, bytes, align);
    return;
  }
  // Repeats the test made in do_allocate, because memory from aligned new must go to aligned
  // delete.
  if (over_aligned(align)) ::operator delete(block, bytes, std::align_val_t(align));
  else ::operator delete(block, bytes);
}

bool WipingResource::do_is_equal(const boost::json::memory_resource& other) const noexcept { return this == &other; }

boost::json::memory_resource* wiping_resource() noexcept {
  // Built in place and never destroyed: values in statics are freed after the
  // destructors of function-local statics have run.
  alignas(WipingResource) static unsigned char place[sizeof(WipingResource)];
  static WipingResource* const resource = ::new (static_cast<void*>(place)) WipingResource();
  return resource;
}

boost::json::storage_ptr wiping_storage() noexcept { return boost::json::storage_ptr(wiping_resource()); }

}  // namespace quorl::json
