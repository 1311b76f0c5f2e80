/*
 * Both planners run the same walk: lstat decides whether the root is a folder, then a loop goes
 * through Planner's queue by index while Planner::add appends the subfolders it meets, so the walk
 * ends when no folder has brought a new one. Entries that are not skipped pass through add, which
 * applies the limits and fills the plan's lists. The plan leaves the Planner only at a successful
 * return, so a caller gets a whole plan or an error, never a part.
 */
#include "files/transfer_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "files/entries.hpp"
#include "files/landing.hpp"
#include "util/system_text.hpp"
#include "util/utf8.hpp"

namespace quorl::files::transfer {

namespace asio = boost::asio;

namespace {

Error sys(int err) { return Error(util::errno_text(err)); }

// Control bytes are escaped first, so a newline shows as the four characters \x0a; the lossy
// decoding after it deals with bytes that are no valid UTF-8.
std::string shown(std::string_view name) {
  std::string out = "«";
  for (char c : name) {
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xD0 would be negative and
    // count as below 0x20.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      out += fmt::format("\\x{:02x}", b);
    else
      out += c;
  }
  out += "»";
  return util::decode_utf8_lossy(std::string_view(out));
}

// The root's rel is empty, so its children get the bare name and no leading "/"; below it, "a" and
// "b" give "a/b".
std::string child_of(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

}  // namespace

Status check_name(std::string_view name, std::string_view folder) {
  // The dots are refused only as whole names, so "..a" passes, while a "/" or NUL at any position
  // refuses the name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(fmt::format("недопустимое имя {} в каталоге {}", shown(name), util::decode_utf8_lossy(folder)));
  return {};
}

std::string display_name(std::string_view source, std::string_view rel) {
  if (!rel.empty()) return std::string(rel);
  std::string_view last;
  std::size_t pos = 0;
  // For "/srv/data/" `last` becomes "srv", then "data"; the empty pieces around the outer slashes
  // have cut == pos and leave it alone, so the answer is "data". A source of separators only
  // leaves `last` empty and comes back whole.
  while (pos <= source.size()) {
    auto cut = source.find_first_of("/\\", pos);
    if (cut == std::string_view::npos) cut = source.size();
    if (cut > pos) last = source.substr(pos, cut - pos);
    pos = cut + 1;
  }
  return std::string(last.empty() ? source : last);
}

namespace {

// Grows a plan within its bounds; the queue holds the folders still to read, each with its
// depth below the root.
class Planner {
 public:
  Planner(std::string source, const PlanLimits& limits) : source_(std::move(source)), limits_(limits) {}
  Plan plan;
  struct Folder {
    std::string rel;
    std::size_t depth;
  };
  // Starts with the root alone, at depth 0. Read folders stay in the queue, so an index into it
  // stays valid while it grows.
  std::vector<Folder> queue{{"", 0}};

  // One entry of the folder `at` (queue index); `full` is its path at the source.
  Status add(std::size_t at, std::string_view name, bool folder, std::uint64_t size, std::size_t full) {
    // Counted before the test: with a limit of 3 the third entry still passes and the fourth ends
    // the planning.
    if (++entries_ > limits_.entries)
      return fail(fmt::format("в {} больше {} файлов и каталогов — столько за одну передачу не копируется",
                              util::decode_utf8_lossy(source_), limits_.entries));
    // The folder is reached by index and its path copied here, because the push_back below may
    // move the queue's elements.
    std::string child = child_of(queue[at].rel, name);
    if (full > limits_.path_bytes)
      return fail(fmt::format("путь {} длиннее {} байт", util::decode_utf8_lossy(join_rel(source_, child, EmptyBase::Here)),
                              limits_.path_bytes));
    // Sums whole relative paths, not bare names: "a" and "a/b" count 1 + 3 = 4 bytes.
    if ((bytes_ += child.size()) > limits_.names_bytes)
      return fail(fmt::format("в {} имена файлов занимают больше {} МБ — столько за одну передачу не копируется",
                              util::decode_utf8_lossy(source_), limits_.names_bytes / (1024 * 1024)));
    if (folder) {
      // With a limit of 256 a folder at depth 256 is still read, and files in it are planned; a
      // subfolder of it ends the planning.
      const std::size_t depth = queue[at].depth + 1;
      if (depth > limits_.depth)
        return fail(fmt::format("в {} вложенность каталогов больше {} — столько за одну передачу не копируется",
                                util::decode_utf8_lossy(source_), limits_.depth));
      // Copied here and moved on the next line; the other order would store an empty path.
      plan.dirs.push_back(child);
      queue.push_back(Folder{std::move(child), depth});
    } else {
      plan.total += size;
      // files and sizes grow together: sizes[i] belongs to files[i].
      plan.files.push_back(std::move(child));
      plan.sizes.push_back(size);
    }
    return {};
  }

 private:
  std::string source_;
  // Held by reference, so the caller's limits must outlive the Planner.
  const PlanLimits& limits_;
  std::size_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

constexpr const char* kStopped = "передача отменена";

}  // namespace

Result<Plan> plan_local(const std::string& path, const PlanLimits& limits, sftp::StopPtr stop) {
  Planner p(path, limits);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(sys(errno).wrap(fmt::format("не найдено {}", path)));
  if (!S_ISDIR(st.st_mode)) {
    // One file with an empty relative path stands for the source itself; display_name then falls
    // back to the source path.
    p.plan.files.emplace_back();
    p.plan.total = static_cast<std::uint64_t>(st.st_size);
    p.plan.sizes.push_back(p.plan.total);
    return std::move(p.plan);
  }
  p.plan.is_dir = true;
  // add() grows the queue inside this loop, so the size is read again each round; iterators would
  // not survive the growth.
  for (std::size_t i = 0; i < p.queue.size(); ++i) {
    // Looked at once per folder: a folder already being read is finished first.
    if (stop && stop->raised()) return fail(kStopped);
    const std::string full = join_rel(path, p.queue[i].rel, EmptyBase::Here);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(full.c_str()), &::closedir);
    if (!dir) return fail(sys(errno).wrap(fmt::format("не читается каталог {}", full)));
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // what earlier calls left there is cleared first.
      errno = 0;
      dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        if (errno != 0) return fail(sys(errno));
        break;
      }
      std::string_view raw(e->d_name);
      if (raw == "." || raw == ".." || landing::is_temp_name(raw)) continue;
      const std::string entry = join_rel(full, raw, EmptyBase::Here);
      struct stat est{};
      if (::lstat(entry.c_str(), &est) != 0) continue;  // gone meanwhile
      // Names are planned as the system's bytes, UTF-8 or not.
      auto added = p.add(i, raw, S_ISDIR(est.st_mode), static_cast<std::uint64_t>(est.st_size),
                         entry.size());
      if (!added) return fail(added.error());
    }
  }
  return std::move(p.plan);
}

asio::awaitable<Result<Plan>> plan_remote(sftp::Session& s, std::string path, sftp::StopPtr stop, const PlanLimits& limits) {
  Planner p(path, limits);
  auto root = co_await sftp::lstat(s, path, stop);
  if (!root) co_return fail(root.error().wrap(fmt::format("не найдено {}", path)));
  // Without permissions in the reply the source is taken for a single file, and a missing size
  // counts as 0.
  if (!root->permissions || !is_dir_mode(*root->permissions)) {
    p.plan.files.emplace_back();
    p.plan.total = root->size.value_or(0);
    p.plan.sizes.push_back(p.plan.total);
    co_return std::move(p.plan);
  }
  p.plan.is_dir = true;
  for (std::size_t i = 0; i < p.queue.size(); ++i) {
    const std::string full = join_rel(path, p.queue[i].rel, EmptyBase::Root);
    // Carries an error out of the callback, whose false only ends the reading.
    Status refused;
    std::function<bool(std::vector<sftp::NameEntry>&)> page = [&](std::vector<sftp::NameEntry>& names) {
      for (const auto& e : names) {
        if (e.name == "." || e.name == ".." || landing::is_temp_name(e.name)) continue;
        refused = check_name(e.name, full);
        if (!refused) return false;
        const auto perm = e.attrs.permissions;
        const bool folder = perm && (*perm & 0x4000u) != 0 && (*perm & 0xA000u) != 0xA000u;
        refused = p.add(i, e.name, folder, e.attrs.size.value_or(0), full.size() + 1 + e.name.size());
        if (!refused) return false;
      }
      return true;
    };
    // Named: GCC 12 may keep a temporary argument's storage in place of the parameter.
    auto read = co_await sftp::read_dir_pages(s, full, std::move(page), stop);
    // Looked at before `read`: after a refusal the folder is still closed, and an error of that
    // close must not hide the reason.
    QCO_CHECK(refused);
    if (!read) co_return fail(read.error().wrap(fmt::format("не читается каталог {}", full)));
  }
  co_return std::move(p.plan);
}

}  // namespace quorl::files::transfer
