#pragma once
// How full the queue is that a producer's output waits in before it reaches the page (the
// outgoing queue of the page's socket). A producer that can hold off (a terminal reading
// its SSH channel or its pty) asks before it reads and, while the queue is full, stops
// reading until told to go on: the page's pace then reaches the source (the SSH channel's
// window closes, the program writing to the pty blocks) and no backlog piles up in the
// core. Nothing is dropped or merged; the producer only waits.
#include <functional>

namespace quorl::util {

class Backlog {
 public:
  virtual ~Backlog() = default;
  // True from when the queue passes its high mark until it falls below its low mark.
  virtual bool full() const = 0;
  // Calls `resume` exactly once, from any thread, once the queue is not full: at once, on
  // the caller's thread, when it is not full now; also when the queue ends. `resume` must
  // not block.
  virtual void when_room(std::function<void()> resume) = 0;
};

}  // namespace quorl::util
