#pragma once
// Copying both ways between two streams, as a port forward or a proxied connection does.
// Each direction has its own buffer. When one side ends its sending, the end is passed on
// and the other direction goes on until it ends too, so a client that half-closes still
// gets the whole reply; a read or write error on either side closes both streams at once.
// Between plain TCP connections (Duplex::plain_reads/plain_writes) the kernel moves the
// bytes and the buffer is never made.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "util/error.hpp"

namespace quorl::net {

// Both directions run on the awaiting coroutine's executor, which must be a strand when
// its pool has more than one thread (a failing direction closes both streams under the
// other). Returns once both directions have ended: nothing, or the first read or write error
// (a cancelled wait shows up as one). `bytes`, when given, counts the bytes copied both
// ways, per chunk written in full.
boost::asio::awaitable<Status> relay(Duplex& a, Duplex& b, std::size_t buffer_size,
                                     std::atomic<std::uint64_t>* bytes = nullptr);

}  // namespace quorl::net
