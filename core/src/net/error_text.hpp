#pragma once
// A failure of the runtime's sockets and resolver in the person's words: the common causes
// from util/system_text, anything else in the runtime's own text.
#include <string>

#include <boost/system/error_code.hpp>

namespace quorl::net {

std::string error_text(const boost::system::error_code& ec);

}  // namespace quorl::net
