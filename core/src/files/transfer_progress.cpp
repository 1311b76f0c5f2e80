/*
 * Counts the bytes of one transfer and turns them into throttled events for the sink. start() has
 * to come before the first report(), since the throttle and the rate both measure from the times
 * it sets.
 */
#include "files/transfer_progress.hpp"

#include <utility>

namespace quorl::files::transfer {

Progress::Progress(std::string transfer_id, std::uint64_t total, ProgressSink sink, Now now)
    : id_(std::move(transfer_id)), total_(total), sink_(std::move(sink)), now_(std::move(now)) {}

void Progress::start() {
  started_ = last_ = now();
  transferred_ = 0;
}

void Progress::report(const std::optional<std::string>& file, bool force) {
  const auto t = now();
  if (!force && (t < last_ || t - last_ < kReportEvery)) return;
  // A forced event moves this mark too, so the next unforced one waits 120 ms from it.
  last_ = t;
  // Held at zero when the clock reads before the start, so the rate is never worked out from a
  // negative time.
  const auto elapsed = t < started_ ? Clock::duration::zero() : t - started_;
  if (!sink_) return;
  model::event::TransferProgress e;
  e.transfer_id = id_;
  e.transferred = transferred_;
  e.total = total_;
  e.bytes_per_second = model::bytes_per_second(transferred_, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  e.file = file;
  sink_(std::move(e));
}

}  // namespace quorl::files::transfer
