// Stored times read back as instants: the form the store writes, and the other RFC 3339
// forms a device of another make may have written into a vault.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/clock.hpp"

namespace quorl::store {
namespace {

TEST(Clock, StoredTimesReadBackAsTheirInstants) {
  using namespace std::chrono;
  const TimePoint t = TimePoint{sys_days{2025y / March / 14}} + 9h + 5min + 7s + 250ms;
  EXPECT_EQ(parse_time(format_time(t)), t);
  EXPECT_EQ(parse_time(format_time(t + 1ns)), t + 1ns);

  struct Case {
    std::string text;
    std::optional<TimePoint> want;
  };
  const std::vector<Case> cases{
      {"2025-03-14T09:05:07.25Z", t},
      {"2025-03-14T09:05:07.250000000Z", t},
      {"2025-03-14T12:05:07.25+03:00", t},
      {"2025-03-14T08:05:07.25-01:00", t},
      {"2025-03-14t09:05:07.25z", t},
      {"2025-03-14T09:05:07Z", t - 250ms},
      {"2025-03-14T09:05:07", std::nullopt},
      {"2025-03-14T09:05:07.Z", std::nullopt},
      {"2025-02-30T09:05:07Z", std::nullopt},
      {"2025-03-14T24:05:07Z", std::nullopt},
      {"2025-03-14T09:05:07Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorl::store
