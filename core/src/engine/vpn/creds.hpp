#pragma once
// The saved credentials vpn.connect falls back to. (quorl::vpn is the VPN's own area;
// this is its engine side.)
#include <string_view>

#include "util/error.hpp"
#include "vpn/records.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::vpn {

// Those of the first saved setting of kind vpn with exactly that name in the channel's
// scope; three empty texts when there is none. "Нужно войти" without a user. Reads the store.
Result<quorl::vpn::Creds> saved_creds(const Conn& conn, std::string_view service);

}  // namespace quorl::engine::vpn
