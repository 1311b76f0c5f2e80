/*
 * Gathers events into counters under mu_ and turns them into warning lines once a period is over.
 * count() and lock() first let lines_if_due() close an expired period, so its lines come out
 * before the new event is counted; flush() closes the period whatever its age. Lines are built
 * under the mutex but written after it is released, so logging does not hold up other callers.
 */
#include "watch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.hpp"

namespace quorl::server {
namespace {

constexpr auto kTarget = "quorl_server";

std::string shown(std::string_view address) {
  return address.empty() ? std::string("петля (все адреса 127.0.0.0/8 и ::1)") : std::string(address);
}

// The order of the words follows the values of Kind, which index the array.
std::string counts_text(const std::array<std::size_t, 3>& c) {
  return fmt::format("неудачных входов {}, ответов «занят» {}, отказов до входа {}", c[0], c[1], c[2]);
}

void write_all(const std::vector<std::string>& lines) {
  for (const auto& line : lines) QLOG_WARN(kTarget, "{}", line);
}

}  // namespace

// Empties the counters as it reports them. A period with nothing but individually logged locks
// gives no lines.
std::vector<std::string> Watch::take_lines() {
  std::vector<std::string> lines;
  if (!counting_) return lines;
  std::vector<std::pair<std::string, Counts>> by_size(counts_.begin(), counts_.end());
  const auto total = [](const Counts& c) { return c[0] + c[1] + c[2]; };
  std::sort(by_size.begin(), by_size.end(), [&](const auto& a, const auto& b) {
    // Equal totals fall back to the address, since the map's own order is arbitrary.
    return total(a.second) != total(b.second) ? total(a.second) > total(b.second) : a.first < b.first;
  });
  for (std::size_t i = 0; i < by_size.size(); ++i) {
    if (i < kLinesPerMinute) {
      lines.push_back(fmt::format("адрес {} за минуту: {}", shown(by_size[i].first), counts_text(by_size[i].second)));
    } else {
      // With 25 addresses, 20 get lines and 5 are added here, on top of what count() already
      // summed for addresses beyond the table's bound.
      for (std::size_t k = 0; k < others_.size(); ++k) others_[k] += by_size[i].second[k];
      has_others_ = true;
    }
  }
  if (has_others_) lines.push_back(fmt::format("прочие адреса за минуту: {}", counts_text(others_)));
  if (locks_unlogged_ > 0) {
    lines.push_back(fmt::format("ещё {} блокировок за минуту не записано по одной", locks_unlogged_));
  }
  counts_.clear();
  others_ = {};
  has_others_ = false;
  locks_logged_ = 0;
  locks_unlogged_ = 0;
  counting_ = false;
  return lines;
}

// A period starts at an event, not on a fixed beat: begun at 0 s with the next event at 75 s, the
// old lines are returned and a new period starts at 75 s.
std::vector<std::string> Watch::lines_if_due(Clock::time_point now) {
  std::vector<std::string> lines;
  if (counting_ && now - began_ >= kPeriod) lines = take_lines();
  if (!counting_) {
    counting_ = true;
    began_ = now;
  }
  return lines;
}

void Watch::count(Kind kind, std::string_view address) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    lines = lines_if_due(now);
    const auto k = static_cast<std::size_t>(kind);
    auto it = counts_.find(std::string(address));
    // An address already in the table keeps its own counts even when the table is full.
    if (it != counts_.end()) {
      ++it->second[k];
    } else if (counts_.size() < kAddresses) {
      ++counts_[std::string(address)][k];
    } else {
      // A new address past the bound: summed, so a spread flood cannot grow the table.
      ++others_[k];
      has_others_ = true;
    }
  }
  write_all(lines);
}

void Watch::lock(std::string_view what, std::chrono::seconds length) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    lines = lines_if_due(now);
    // Checked after lines_if_due(), which may have reset the count for a new period.
    if (locks_logged_ < kLocksPerMinute) {
      ++locks_logged_;
      lines.push_back(fmt::format("блокировка: {} на {} с", what, length.count()));
    } else {
      ++locks_unlogged_;
    }
  }
  write_all(lines);
}

void Watch::flush() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    lines = take_lines();
  }
  write_all(lines);
}

}  // namespace quorl::server
