#include "support/rounds.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace quorl::bench {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool Best::add(double ref_seconds, double our_seconds) {
  if (ref_seconds < 0 || our_seconds < 0) return false;
  ref = std::min(ref, ref_seconds);
  ours = std::min(ours, our_seconds);
  return true;
}

void print_rates(std::string_view ref_name, std::string_view our_name, double bytes, const Best& best) {
  const double ref_rate = bytes / best.ref / 1e6;
  const double our_rate = bytes / best.ours / 1e6;
  const std::string ref_label = std::string(ref_name) + ":";
  const std::string our_label = std::string(our_name) + ":";
  const int width = static_cast<int>(std::max(ref_label.size(), our_label.size()));
  std::printf("  %-*s %.2f s = %.1f MB/s\n", width, ref_label.c_str(), best.ref, ref_rate);
  std::printf("  %-*s %.2f s = %.1f MB/s\n", width, our_label.c_str(), best.ours, our_rate);
  std::printf("  ratio (%.*s / %.*s): %.2f\n", static_cast<int>(our_name.size()), our_name.data(),
              static_cast<int>(ref_name.size()), ref_name.data(), our_rate / ref_rate);
  std::fflush(stdout);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace quorl::bench
