#pragma once
// The progress of one transfer as the page sees it: one event when each file starts, at
// most one per 120 ms while bytes flow, and one without a file at the end. The rate is
// the average since copying began (planning not counted), not a moving window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "records/files.hpp"

namespace quorl::files::transfer {

using Clock = std::chrono::steady_clock;
// The clock the throttle reads; tests give their own.
using Now = std::function<Clock::time_point()>;
// Where "transfer.progress" goes; never blocks, may be called from any one thread at a time.
using ProgressSink = std::function<void(model::event::TransferProgress)>;

inline constexpr std::chrono::nanoseconds kReportEvery{120'000'000};

class Progress {
 public:
  Progress(std::string transfer_id, std::uint64_t total, ProgressSink sink, Now now = {});

  // Copying begins: the rate is measured from here.
  void start();
  void add(std::uint64_t bytes) { transferred_ += bytes; }
  std::uint64_t transferred() const { return transferred_; }
  std::uint64_t total() const { return total_; }
  // Sends one event unless `force` is false and the last one went less than 120 ms ago
  // (or the clock reads earlier than it).
  void report(const std::optional<std::string>& file, bool force);

 private:
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  std::string id_;
  std::uint64_t total_;
  ProgressSink sink_;
  Now now_;
  Clock::time_point started_{};
  Clock::time_point last_{};
  std::uint64_t transferred_ = 0;
};

}  // namespace quorl::files::transfer
