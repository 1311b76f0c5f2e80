// The parameter reader: a request's `params` as any page may send them, read as the
// records of a few methods of every kind (strings, secrets, numbers, nested records).
// The first byte picks the record; the rest is the JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/auth/params.hpp"
#include "engine/exchange/params.hpp"
#include "engine/files/params.hpp"
#include "engine/memory/params.hpp"
#include "engine/proxies/params.hpp"
#include "engine/settings/params.hpp"
#include "engine/terminals/params.hpp"
#include "engine/tunnel/params.hpp"
#include "json/json.hpp"
#include "rpc/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto value = json::parse(text);
  if (!value) return 0;
  switch (data[0] % 12) {
    case 0: (void)rpc::params<engine::auth::Credentials>(*value); break;
    case 1: (void)rpc::params<rpc::IdParam>(*value); break;
    case 2: (void)rpc::params<engine::terminals::ShellOpen>(*value); break;
    case 3: (void)rpc::params<engine::terminals::ShellInput>(*value); break;
    case 4: (void)rpc::params<engine::files::ChmodParam>(*value); break;
    case 5: (void)rpc::params<engine::files::WriteFileParam>(*value); break;
    case 6: (void)rpc::params<engine::proxies::ProxySave>(*value); break;
    case 7: (void)rpc::params<engine::tunnel::TunnelStart>(*value); break;
    case 8: (void)rpc::params<engine::memory::HomeSet>(*value); break;
    case 9: (void)rpc::params<engine::settings::AssistantSave>(*value); break;
    case 10: (void)rpc::params<engine::exchange::ExchangeImport>(*value); break;
    default: (void)rpc::take_id(*value); (void)rpc::optional_id(*value); break;
  }
  return 0;
}
