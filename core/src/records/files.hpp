#pragma once
// Folder listings.
#include <cstdint>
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

}  // namespace quorl::model
