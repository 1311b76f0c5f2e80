/*
 * Fills a buffer from the kernel's random source chunk by chunk, and on a fault wipes all of it
 * before returning the error, so no partly filled buffer is left to use.
 */
#include "util/system_random.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>  // getentropy
#endif

#include "util/secret.hpp"

namespace quorl::util {

namespace {
// Both getrandom and getentropy serve at most 256 bytes per call without short reads.
constexpr std::size_t kChunk = 256;

Error source_failed(int err) {
  return Error(std::strerror(err)).wrap("системный генератор случайных чисел недоступен");
}
}  // namespace

Status system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // 600 bytes are asked for as 256, 256 and 88.
    std::size_t want = std::min(kChunk, out.size() - filled);
#if defined(__linux__)
    ssize_t got = ::getrandom(out.data() + filled, want, 0);
    if (got < 0) {
      // A signal broke the wait; nothing was written, so the same chunk is asked for again.
      if (errno == EINTR) continue;
      int err = errno;
      secure_wipe(out.data(), out.size());
      return fail(source_failed(err));
    }
    filled += static_cast<std::size_t>(got);
#else
    if (::getentropy(out.data() + filled, want) != 0) {
      int err = errno;
      secure_wipe(out.data(), out.size());
      return fail(source_failed(err));
    }
    filled += want;
#endif
  }
  return {};
}

}  // namespace quorl::util
