#pragma once
// The counters of one running port forward: shared by its tasks and the handle the engine
// keeps, updated and read without a lock. A reader may see the three at slightly different
// moments.
#include <atomic>
#include <cstdint>

namespace quorl::forwards {

struct Stats {
  std::atomic<std::uint64_t> served{0};  // local connections whose channel opened
  std::atomic<std::uint64_t> bytes{0};   // bytes copied both ways, counted per chunk written in full
  std::atomic<std::uint32_t> live{0};    // connections whose channel is open and still copying
};

}  // namespace quorl::forwards
