#pragma once
// The stream of a VLESS connection after its request header went out.
//
// The server's answer (a version byte, an addons length and the addons) comes in front of
// the target's first bytes, and servers send it only together with them: a server waits
// for the target to say something first. Reading the answer before handing the stream
// over would therefore hang every protocol in which the client speaks first, so the answer
// is read and dropped by the stream's first read instead (whatever follows it in the same
// read is that read's data). Once past the answer the stream is as plain as the one under
// it, so a relay over plain TCP moves the bytes in the kernel.
#include "net/duplex.hpp"

namespace quorl::proxies::vless {

// A first read that finds no answer fails with "Сервер VLESS не ответил: {}" over the read
// error ("early eof" when the stream ended); an error while skipping the addons is returned
// as it is.
net::DuplexPtr answered_stream(net::DuplexPtr inner);

}  // namespace quorl::proxies::vless
