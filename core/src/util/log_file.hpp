#pragma once
// The log file's rotation, apart from log.hpp so that the many sources that only log need
// not know it.
#include <cstdint>
#include <filesystem>

namespace quorl::log {

// When the log file is rotated: a line that would take it past `max_bytes` first moves it
// to `orvanel.log.1` (that one to `.2`, and so on), keeping `kept` old files; the oldest
// goes. So the log never takes more than (kept + 1) × max_bytes of the disk. init() of
// log.hpp rotates with the defaults: 10 MiB, three old files.
struct Rotation {
  std::uintmax_t max_bytes = 10u << 20;
  int kept = 3;
};

// init() with another rotation (tests).
void init(const std::filesystem::path& data_dir, Rotation rotation);

}  // namespace quorl::log
