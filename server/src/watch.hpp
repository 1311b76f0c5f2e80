#pragma once
// What the operator of a server sees of an attack: enough in the log to tell who floods it
// and to feed a blocker, never so much that a flood fills the disk.
//
//   - a lock (a name, or an address giving wrong registration words) is logged as it starts,
//     with its length; past kLocksPerMinute in one minute the rest are only counted;
//   - busy answers, failed sign-ins and refusals before a sign-in are counted per client
//     address and written once a minute while they happen, one line per address, the
//     busiest kLinesPerMinute addresses first and the rest summed in one line.
// Free of Asio; the server calls flush() once a minute and when it stops.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorl::server {

class Watch {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  enum class Kind { WrongSignIn = 0, Busy, Refused };

  // Addresses counted in one minute (past it, a new address goes to the summed line),
  // address lines written per minute, and locks logged one by one per minute.
  static constexpr std::size_t kAddresses = 4096;
  static constexpr std::size_t kLinesPerMinute = 20;
  static constexpr std::size_t kLocksPerMinute = 30;
  static constexpr std::chrono::seconds kPeriod{60};

  explicit Watch(Now now = &Clock::now) : now_(std::move(now)) {}

  // One event from `address` (as the shares key it; empty stands for the exempt loopback).
  void count(Kind kind, std::string_view address);
  // A lock has started on `what` ("имя «anna»", "адрес 10.0.0.9") for `length`.
  void lock(std::string_view what, std::chrono::seconds length);
  // Writes what was counted since the last flush; nothing when nothing was.
  void flush();

 private:
  using Counts = std::array<std::size_t, 3>;
  // Takes the minute's counts out as lines; under mu_.
  std::vector<std::string> take_lines();
  // When a minute has passed since the counting began, its lines; a new minute begins
  // when none is being counted. Under mu_.
  std::vector<std::string> lines_if_due(Clock::time_point now);

  Now now_;
  std::mutex mu_;  // guards everything below
  Clock::time_point began_{};
  bool counting_ = false;
  std::unordered_map<std::string, Counts> counts_;
  Counts others_{};
  bool has_others_ = false;
  std::size_t locks_logged_ = 0;
  std::size_t locks_unlogged_ = 0;
};

}  // namespace quorl::server
