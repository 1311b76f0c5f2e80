#pragma once
// Folder listings and the progress of a transfer.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "records/values.hpp"

namespace quorl::model {

struct FileEntry {
  std::string name;
  FileKind kind = FileKind::File;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since the epoch
  std::optional<std::uint32_t> mode;     // the full Unix mode when known; the form derives
                                         // "permissions" and the low twelve bits from it

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Listing {
  std::string path;
  std::vector<FileEntry> entries;
};

namespace event {

// "transfer.progress": counts in bytes.
struct TransferProgress {
  std::string transfer_id;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
  std::optional<std::string> file;
};

}  // namespace event

// Bytes per second of a transfer: `transferred` divided by the elapsed time in seconds
// with their fraction, rounded down; 0 when no time has elapsed.
inline std::uint64_t bytes_per_second(std::uint64_t transferred, std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  // Exact floor of transferred / seconds, in 128 bits so large counts cannot overflow.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(transferred) * 1'000'000'000u;
  const unsigned __int128 rate = scaled / static_cast<unsigned __int128>(elapsed.count());
  if (rate > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace quorl::model
