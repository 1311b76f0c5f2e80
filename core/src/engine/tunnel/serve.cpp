/*
 * Answers every call with a failed Result, so a caller gets an error text and no Listener.
 */
#include "engine/tunnel/serve.hpp"

namespace quorl::engine::tunnel {

Result<std::shared_ptr<Listener>> serve(const boost::asio::any_io_executor&, std::shared_ptr<const proxy::Upstream>,
                                        const task::Limits&) {
  return fail("локальный прокси в этой сборке ещё не собран");
}

}  // namespace quorl::engine::tunnel
