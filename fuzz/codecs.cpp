// Base64 and base32 readers; a decoded value encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/base32.hpp"
#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Decoded bytes are compared, not texts, so input spelled differently from the encoder's output
  // is no failure. Text that does not decode is skipped.
  if (auto bytes = util::decode_base64(text)) {
    auto again = util::decode_base64(util::encode_base64(ByteView(*bytes)));
    if (!again || *again != *bytes) std::abort();
  }
  // Tried on the same input whatever base64 made of it; abort() turns a mismatch into a crash.
  if (auto bytes = util::decode_base32_lenient(text)) {
    auto again = util::decode_base32_lenient(util::encode_base32(ByteView(*bytes)));
    if (!again || *again != *bytes) std::abort();
  }
  return 0;
}
