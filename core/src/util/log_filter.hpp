#pragma once
// The logging filter: comma-separated directives "target=level", a bare level for every
// target, or a bare target for all of its levels. A directive for a target applies to its
// sub-targets ("quorl_core" covers "quorl_core::store"); the longest matching target wins.
// Targets no directive covers are not recorded.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log.hpp"

namespace quorl::log {

inline constexpr std::string_view kDefaultFilter = "quorl_desktop=info,quorl_server=info,quorl_core=info";

// "trace", "debug", "info", "warn", "error", "off" in any case.
std::optional<Level> parse_level(std::string_view text);

class Filter {
 public:
  // None when any directive does not parse, or when there is no directive at all.
  static std::optional<Filter> parse(std::string_view text);
  static Filter defaults();

  // The least severe level recorded for `target`; Off when nothing covers it.
  Level threshold(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const {
    Level t = threshold(target);
    return t != Level::Off && level >= t;
  }

 private:
  std::optional<Level> fallback_;
  std::vector<std::pair<std::string, Level>> directives_;  // longest target first
};

}  // namespace quorl::log
