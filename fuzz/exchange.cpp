// The four host-list exchange formats (own file, FileZilla XML, OpenSSH config, PuTTY
// .reg), as files a user imports; the first byte picks the format, and sniffing runs on
// every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/exchange.hpp"
#include "exchange/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl::exchange;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)sniff(text);
  const auto format = static_cast<Format>(data[0] % 4);
  (void)parse(format, text);
  return 0;
}
