#pragma once
// Awaiting work done on a connection's own thread. Internal to the ssh area.
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/session_actor.hpp"

namespace quorl::ssh::detail {

template <class R>
using StartFn = std::move_only_function<void(Actor&, Deliver<R>)>;

// Posts `start` to the actor; the coroutine resumes on its own executor with what `start`
// delivers (exactly once), or with `gone` when the connection has already ended.
template <class R>
boost::asio::awaitable<R> actor_call(std::shared_ptr<Actor> actor, StartFn<R> start, R gone) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [actor](auto handler, StartFn<R> start, R gone) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        Deliver<R> deliver([handler = std::move(handler), work = std::move(work)](R r) mutable {
          auto ex = work.get_executor();
          boost::asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
            std::move(handler)(std::move(r));
          });
          work.reset();
        });
        actor->post([start = std::move(start), deliver = std::move(deliver), gone = std::move(gone)](Actor* a) mutable {
          if (a == nullptr)
            deliver(std::move(gone));
          else
            start(*a, std::move(deliver));
        });
      },
      boost::asio::use_awaitable, std::move(start), std::move(gone));
}

}  // namespace quorl::ssh::detail
