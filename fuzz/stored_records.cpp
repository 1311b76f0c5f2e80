// What the store reads back: the sealed records' texts, the text lists and folder maps,
// and the two documents that carry whole host lists (the sync snapshot and the host-list
// file). A damaged or foreign database must never crash the reader. The first byte picks
// the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/sync.hpp"
#include "store/record_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: (void)store::record_text::read_stored_secrets(text); break;
    case 1: (void)store::record_text::read_stored_proxy_secret(text); break;
    case 2: (void)store::record_text::read_server_account(text); break;
    case 3: (void)store::record_text::read_assistant_config(text); break;
    case 4: (void)store::record_text::read_proxyline_config(text); break;
    case 5: (void)store::record_text::read_text_list(text); break;
    case 6: (void)store::record_text::read_folder_map(text); break;
    case 7:
      if (auto snapshot = model::sync_snapshot_from_string(text)) (void)model::sync_snapshot_to_string(snapshot->hosts);
      break;
    case 8:
      if (auto file = model::quorl_file_from_string(text)) (void)model::quorl_file_to_string(file->hosts);
      break;
    default: (void)model::import_quorl_file(text); break;
  }
  return 0;
}
