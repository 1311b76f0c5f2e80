// What outside services answer: the AI gateways' replies, the cloud provider's pages and the
// proxy shop's lists. A broken or hostile service must get a clear error, never a crash. The
// first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/gateway.hpp"
#include "cloud/timeweb.hpp"
#include "records/reader.hpp"
#include "shop/proxyline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  using namespace quorl::assistant;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: (void)records::read_text<ChatResponse>(text); break;
    case 1: (void)records::read_text<Models>(text); break;
    case 2: (void)records::read_text<Credits>(text); break;
    case 3: (void)records::read_text<KeyInfo>(text); break;
    case 4: (void)records::read_text<BalanceResponse>(text); break;
    case 5: (void)records::read_text<cloud::timeweb::Servers>(text); break;
    case 6: (void)records::read_text<cloud::timeweb::DedicatedServers>(text); break;
    case 7: (void)records::read_text<cloud::timeweb::Projects>(text); break;
    default:
      if (auto list = shop::proxyline::read_proxy_list(text))
        for (const auto& proxy : *list) (void)shop::proxyline::external_id(proxy);
      break;
  }
  return 0;
}
