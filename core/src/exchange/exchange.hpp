#pragma once
// Host lists in and out of the system, in four formats. Pure: text and values in, text
// and values out; no store, no files, no waiting.
#include <cstddef>
#include <string_view>
#include <vector>

#include "exchange/entries.hpp"
#include "exchange/format.hpp"
#include "util/error.hpp"

namespace quorl::exchange {

// Texts longer than this are refused before any reading: host lists are small, and no
// reader should be handed an arbitrary amount of work.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// Reads the whole text in the given format: importable hosts and left-out entries, both
// in file order. Fails when the text is larger than kMaxFileBytes or is not a file of
// that format (an OpenSSH configuration always reads); a failed read gives no lists.
Result<ParseResult> parse(Format format, std::string_view text);

// Writes the hosts in the given order. For OpenSSH and the registry export, FTP hosts
// are left out first; a writer may leave out hosts it cannot write faithfully. `count`
// is the number of hosts in `content`. Does not fail.
Exported export_hosts(Format format, const std::vector<Export>& entries);

}  // namespace quorl::exchange
