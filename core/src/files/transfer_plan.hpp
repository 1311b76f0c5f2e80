#pragma once
// What a transfer copies, found in one breadth-first pass over the source before any byte
// moves: the folders to make and the files to copy, as paths relative to the source root,
// parents always before their children. Symbolic links are files here and are never
// followed into.
//
// Names read from a folder become parts of destination paths, so a name that could step
// out of the destination (empty, ".", "..", or holding "/" or NUL) ends the planning with
// an error: a hostile server can't make a transfer write over, say, ~/.bashrc.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "files/transfer_sftp.hpp"
#include "util/error.hpp"

namespace quorl::files::transfer {

// What one plan may hold: a server whose folder holds itself at every depth, or that lists
// without end, meets one of these instead of the core's memory. Each ends the planning
// with its own text:
// "в {source} вложенность каталогов больше {depth} — столько за одну передачу не копируется",
// "в {source} больше {entries} файлов и каталогов — столько за одну передачу не копируется",
// "путь {path} длиннее {path_bytes} байт",
// "в {source} имена файлов занимают больше {names_bytes / MiB} МБ — столько за одну передачу не копируется".
struct PlanLimits {
  std::size_t depth = 256;
  std::size_t entries = 1'000'000;
  std::size_t path_bytes = 4096;
  std::uint64_t names_bytes = 256u * 1024 * 1024;
};

struct Plan {
  std::vector<std::string> dirs;   // below the root, in the order found
  std::vector<std::string> files;  // [""] for a source that is no folder
  std::vector<std::uint64_t> sizes;  // of each file as listed (0 where unknown): a hint only
  std::uint64_t total = 0;         // sizes as known now
  bool is_dir = false;
};

// A name of a folder entry that may become one part of a path: "недопустимое имя {name}
// в каталоге {folder}" otherwise (the name shown with control bytes escaped).
Status check_name(std::string_view name, std::string_view folder);

// What progress names a file: `rel` itself, or for the one file of a source that is no
// folder, the last non-empty part of the source path split on "/" and "\" (the whole path
// when it has none).
std::string display_name(std::string_view source, std::string_view rel);

// This machine; blocking. "не найдено {}", "не читается каталог {}"; a failing read of
// the next entry is the system's text alone. An entry whose lstat fails is left out, and
// so are our own temporaries (files/landing.hpp). A raised `stop` ends it with its error.
Result<Plan> plan_local(const std::string& path, const PlanLimits& limits = {}, sftp::StopPtr stop = nullptr);
// An SFTP session: the same with the server's lstat and folder listings, taken page by
// page so that no listing outgrows the bounds.
boost::asio::awaitable<Result<Plan>> plan_remote(sftp::Session& s, std::string path, sftp::StopPtr stop,
                                                 const PlanLimits& limits = {});

}  // namespace quorl::files::transfer
