#pragma once
// A failure of the runtime's sockets and resolver in the person's words: the common causes
// from util/system_text, anything else in the runtime's own text.
#include <string>

#include <boost/system/error_code.hpp>

#include "util/error.hpp"

namespace quorl::net {

std::string error_text(const boost::system::error_code& ec);
// The failure as an Error: error_text's words, and the code beside them for a caller that
// must tell one failure from another (a socket that is not connected, say).
Error error_of(const boost::system::error_code& ec);

}  // namespace quorl::net
