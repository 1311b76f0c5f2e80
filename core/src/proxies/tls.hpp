#pragma once
// The TLS client set-up of every TLS connection the system opens on a stream of its own.
//
// TLS 1.2 and 1.3 only, the TLS library's default suites and groups, no client
// certificate, no ALPN. The server's chain must lead to one of the trust anchors (the
// built-in set unless the caller passes another) and name the server: a DNS name is sent
// as SNI and checked against the certificate's names, an IP address literal is checked
// against its IP entries and sends no SNI. Verification cannot be switched off.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/tcp.hpp"
#include "trust/anchors.hpp"
#include "util/error.hpp"

namespace quorl::proxies {

// True for a DNS name a TLS client may ask for (ASCII letters, digits, "-" and "_" in dot-
// separated labels of 1 to 63, no label starting or ending with "-", 253 at most, a last
// label that is not all digits) or an IPv4 or IPv6 address literal.
bool valid_tls_server_name(std::string_view name);

// Takes the TCP stream over and runs the handshake; no time limit of its own (callers
// bound it). The resulting stream allows one read and one write at the same time; its
// shutdown_send sends close_notify without waiting for the server's, and reading goes on.
// It lives on the caller's strand when the caller runs on one (a new strand otherwise):
// coroutines on that strand use it in place, any other caller's operation is moved there.
// Errors: "«{}» не годится как имя сервера для TLS" (nothing sent), "TLS с сервером не
// сложился: {}" with the TLS library's reason. The connection is closed on any failure.
boost::asio::awaitable<Result<net::DuplexPtr>> wrap_tls(std::unique_ptr<net::TcpStream> tcp, std::string server_name,
                                                        trust::Anchors anchors = trust::Anchors::builtin());

}  // namespace quorl::proxies
