#pragma once
// The child-process runner (process/process.hpp) for coroutines: it waits on the caller's
// executor without blocking it, and a cancelled caller ends the wait as the limit does.
//
//   auto ran = co_await process::run(std::move(spec));
#include <boost/asio/awaitable.hpp>

#include "process/process.hpp"

namespace quorl::process {

boost::asio::awaitable<Result<Outcome>> run(Spec spec);

}  // namespace quorl::process
