/*
 * Zeroes raw buffers and whole string buffers through libsodium, whose wipe the optimiser does not
 * remove.
 */
#include "util/secret.hpp"

#include <sodium.h>

namespace quorl {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace quorl

namespace quorl {

void secure_wipe(std::string& text) noexcept {
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

}  // namespace quorl
