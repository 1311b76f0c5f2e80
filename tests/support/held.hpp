#pragma once
// What this test process holds, for checks that whatever ended gave back its descriptors
// and threads: the servers under test run inside the process, so theirs are its own.
//
//   const auto before = test::settled();
//   ASSERT_TRUE(before);
//   ... a session starts and ends ...
//   EXPECT_TRUE(fixtures::wait_until([&] { return test::held_now() == *before; }, 30s));
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fixtures/process.hpp"

namespace quorl::test {

struct Held {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  bool operator==(const Held&) const = default;
};

inline Held held_now() { return {fixtures::open_descriptors(), fixtures::live_threads()}; }

inline std::string describe(const Held& h) {
  return fmt::format("{} descriptors, {} threads", h.descriptors, h.threads);
}

// The count once it has stopped changing (connections that just ended wind down first):
// the same figures twice, a pause apart; none when they still moved after `patience`.
inline std::optional<Held> settled(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  Held last = held_now();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Held now = held_now();
    if (std::exchange(last, now) == now) return now;
  }
  return std::nullopt;
}

}  // namespace quorl::test
