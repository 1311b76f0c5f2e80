/*
 * Turns Boost error codes into the program's own texts, falling back to the library's message for
 * codes it does not map.
 */
#include "net/error_text.hpp"

#include <boost/asio/error.hpp>

#include "util/system_text.hpp"

namespace quorl::net {

namespace asio = boost::asio;

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return util::errno_text(ec.value());
  // On POSIX systems resolver and end-of-file codes have categories of their own, so their numbers
  // must not be read as errno values.
  if (ec == asio::error::host_not_found || ec == asio::error::no_data)
    return std::string(util::cause_text(util::Cause::NameNotFound));
  // The other side closed where more was due (a TLS handshake cut short).
  if (ec == asio::error::eof) return std::string(util::cause_text(util::Cause::Disconnected));
  if (ec == asio::error::host_not_found_try_again || ec == asio::error::no_recovery)
    return std::string(util::cause_text(util::Cause::NameLookupFailed));
  return ec.message();
}

// Keeps the code beside the text, so callers can still test the cause.
Error error_of(const boost::system::error_code& ec) { return Error(error_text(ec), std::error_code(ec)); }

}  // namespace quorl::net
