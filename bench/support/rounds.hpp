#pragma once
// Timing a load on our side and on the reference peer's: both run it alternately a few
// rounds, the best round of each counts, and the rates are printed with their ratio.
//
//   bench::Best best;
//   for (int r = 0; r < rounds; ++r) if (!best.add(ref(), ours())) return 1;
//   bench::print_rates("ssh -L", "forward", bytes, best);
#include <chrono>
#include <string>
#include <string_view>

namespace quorl::bench {

// Seconds since `t0`.
double seconds_since(std::chrono::steady_clock::time_point t0);

// The shortest round of each side.
struct Best {
  double ref = 1e18;
  double ours = 1e18;
  // Takes one round's times; false (and nothing kept) when either side failed (< 0).
  bool add(double ref_seconds, double our_seconds);
};

// Three lines: each side's best time and rate for `bytes` (MB/s), and ours over theirs.
//   "  <ref>: 1.23 s = 456.7 MB/s" ... "  ratio (<ours> / <ref>): 0.98"
void print_rates(std::string_view ref_name, std::string_view our_name, double bytes, const Best& best);

// The machine's load averages over 1, 5 and 15 minutes, as "0.52 0.61 0.70".
std::string load_average();

}  // namespace quorl::bench
