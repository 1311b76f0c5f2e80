// What an SFTP server sends back: its hello, NAME lists (the names of a remote folder),
// attributes, handles and statuses; the names then go through the path joining a transfer
// uses. The first byte is the reply's type, the rest its body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/entries.hpp"
#include "ssh/sftp_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)ssh::sftp::read_hello(body);
  const ssh::sftp::Reply reply{data[0], std::string(body)};
  if (auto names = ssh::sftp::expect_names_or_eof(reply); names && *names) {
    for (const auto& entry : **names) {
      const auto joined = files::join_rel("/srv/target", entry.name, files::EmptyBase::Root);
      (void)files::parent_of(joined);
      (void)files::kind_of_mode(entry.attrs.permissions.value_or(0));
    }
  }
  (void)ssh::sftp::expect_attrs(reply);
  (void)ssh::sftp::expect_handle(reply);
  (void)ssh::sftp::expect_data(reply);
  (void)ssh::sftp::expect_ok(reply);
  (void)ssh::sftp::expect_extended(reply);
  return 0;
}
