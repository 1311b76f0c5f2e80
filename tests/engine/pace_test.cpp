// A terminal's pace: held back while too much of its output is not yet drawn by a page that
// acknowledges, never by a page that does not, and always while the socket is full.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/terminals/pace.hpp"

namespace quorl::engine::terminals {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;

// A socket queue whose fill the test sets; it keeps whoever waits for room.
class Socket final : public util::Backlog {
 public:
  bool full() const override { return full_; }
  void when_room(std::function<void()> resume) override {
    if (full_) waiters.push_back(std::move(resume));
    else resume();
  }
  void set_full(bool full) {
    full_ = full;
    if (full_) return;
    auto waiting = std::move(waiters);
    waiters.clear();
    for (auto& w : waiting) w();
  }
  std::vector<std::function<void()>> waiters;

 private:
  bool full_ = false;
};

struct Step {
  const char* what;
  std::uint64_t sent;   // output handed to the page in this step
  std::uint64_t drawn;  // acknowledged in this step (0: no acknowledgement at all)
  bool full;            // held back after it
};

TEST(Pace, HeldBetweenTheMarksOnlyOnceThePageAcknowledges) {
  constexpr std::uint64_t kHigh = Pace::kHighMark;
  constexpr std::uint64_t kLow = Pace::kLowMark;
  const Step steps[] = {
      {"a page that never acknowledges is never held", 8 * kMiB, 0, false},
      {"the first acknowledgement starts the pacing; the high mark behind is allowed", 0, 8 * kMiB - kHigh, false},
      {"past the high mark it is held", 2 * kKiB, 0, true},
      {"still held above the low mark", 0, kHigh - kLow - kKiB, true},
      {"goes on below the low mark", 0, 4 * kKiB, false},
      {"a page that says it drew more than it got holds nothing back", kHigh, 10 * kMiB, false},
      {"and banks nothing: held again once past the high mark", kHigh + kKiB, 0, true},
  };
  Pace pace(nullptr);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    pace.sent(s.sent);
    if (s.drawn) pace.drawn(s.drawn);
    EXPECT_EQ(pace.full(), s.full);
  }
}

TEST(Pace, AWaitingProducerGoesOnOnceTheFillAllowsIt) {
  auto socket = std::make_shared<Socket>();
  Pace pace(socket);
  int resumed = 0;
  auto resume = [&] { ++resumed; };

  // Room now: at once.
  pace.when_room(resume);
  EXPECT_EQ(resumed, 1);

  // The socket is full: its wait, even without any acknowledgement.
  socket->set_full(true);
  EXPECT_TRUE(pace.full());
  pace.when_room(resume);
  EXPECT_EQ(resumed, 1);
  socket->set_full(false);
  EXPECT_EQ(resumed, 2);

  // Too much not drawn: the producer waits for the page, once, until below the low mark.
  pace.drawn(0);
  pace.sent(2 * kMiB);
  ASSERT_TRUE(pace.full());
  pace.when_room(resume);
  pace.drawn(2 * kMiB - Pace::kLowMark - kKiB);
  EXPECT_EQ(resumed, 2);
  pace.drawn(2 * kKiB);
  EXPECT_EQ(resumed, 3);
  pace.drawn(64 * kKiB);
  EXPECT_EQ(resumed, 3);

  // A producer still waiting when the terminal goes is let go.
  {
    auto gone = std::make_unique<Pace>(nullptr);
    gone->drawn(0);
    gone->sent(2 * kMiB);
    gone->when_room(resume);
  }
  EXPECT_EQ(resumed, 4);
}

}  // namespace
}  // namespace quorl::engine::terminals
