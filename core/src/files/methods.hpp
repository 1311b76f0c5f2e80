#pragma once
// The file methods of the /rpc channel: sftp.* on the SFTP sessions of the channel and
// local.* on this machine (all but local.available).
namespace quorl::engine {
class MethodTable;
}

namespace quorl::files {

void add_file_methods(engine::MethodTable& table);

}  // namespace quorl::files
