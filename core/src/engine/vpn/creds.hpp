#pragma once
// The saved credentials vpn.connect falls back to.
#include <string_view>

#include "rpc/params_vpn.hpp"
#include "util/error.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::vpn {

// Those of the first saved setting of kind vpn with exactly that name in the channel's
// scope; three empty texts when there is none. "Нужно войти" without a user. Reads the store.
Result<rpc::Creds> saved_creds(const Conn& conn, std::string_view service);

}  // namespace quorl::engine::vpn
