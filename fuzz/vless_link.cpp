// VLESS links as a user pastes them, with their query and id readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxies/vless.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl::proxies;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto link = vless::parse(text)) (void)vless::uuid_bytes(link->uuid.view());
  (void)vless::query_pairs(text);
  (void)vless::uuid_hex(text);
  return 0;
}
