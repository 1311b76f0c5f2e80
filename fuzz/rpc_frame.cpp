// The /rpc frame reader: any text a page sends as a request, and the replies written for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = quorl::server::ws::read_request(text);
  if (request) {
    // The parameters go back out through the writer: sorted keys, replaced bad UTF-8.
    (void)quorl::server::ws::write_success(request->id, std::move(request->params));
  }
  return 0;
}
