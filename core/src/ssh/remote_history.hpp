#pragma once
// Reading the shell history files of a remote machine: the one command that prints them
// (each readable file as a marker line with its path, then its last lines) and the parser
// of that output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/memory.hpp"

namespace quorl::ssh::history {

inline constexpr std::string_view kMarker = "##QUORL##";

// The remote command for at most `limit` lines per file.
std::string remote_command(std::uint64_t limit);

// Sections by marker line, each read by its file name as fish, zsh or bash history and
// reversed (newest first), in file order; repeated commands removed (the first kept).
std::vector<model::RemoteHistoryEntry> parse(std::string_view output);

// One section's lines read by the file name's rules, oldest first.
std::vector<model::RemoteHistoryEntry> parse_file(std::string_view name, const std::vector<std::string_view>& lines);

// Keeps the first entry of each command text (compared byte for byte).
void dedup(std::vector<model::RemoteHistoryEntry>& entries);

// An optional sign, one or more digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> read_time_stamp(std::string_view text);

}  // namespace quorl::ssh::history
