#include "files/landing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>

#include "files/entries.hpp"
#include "util/system_text.hpp"

namespace quorl::files::landing {

namespace asio = boost::asio;
namespace wire = ssh::sftp;
namespace sftp = transfer::sftp;

namespace {

// A folder's listing is looked at up to this far; names past it count as unknown (so
// their files are written in place) and their temporaries stay for a later look.
constexpr std::size_t kLookEntries = 200'000;
constexpr std::size_t kLookBytes = 32u * 1024 * 1024;

Error sys(int err) { return Error(util::errno_text(err)); }

// Temporaries this process is writing, by full path: never swept, whatever their age.
std::mutex live_lock;
std::unordered_set<std::string>& live() {
  static std::unordered_set<std::string> paths;
  return paths;
}
void hold_temp(const std::string& path) {
  std::lock_guard lock(live_lock);
  live().insert(path);
}
bool is_live(const std::string& path) {
  std::lock_guard lock(live_lock);
  return live().contains(path);
}

std::string child(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return folder.ends_with('/') ? std::string(folder) + std::string(name) : std::string(folder) + "/" + std::string(name);
}

std::string_view base_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool stale(std::int64_t mtime, std::int64_t now) { return mtime + kStaleAfter.count() < now; }

// ---- this machine -----------------------------------------------------------------------

Result<std::string> local_target(const std::string& path) {
  std::string target = path;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return target;
      return fail(sys(errno));
    }
    if (!S_ISLNK(st.st_mode)) return target;
    if (hop == kMaxLinkHops) return fail(sys(ELOOP));
    std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    auto n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return fail(sys(errno));
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return fail(sys(ENOENT));
    target = link.front() == '/' ? std::move(link) : child(parent_of(target), link);
  }
}

// The mode a new file gets: 0666 less the process's umask. The umask is read where the
// system shows it, as setting it to learn it would race with every file made meanwhile.
mode_t new_file_mode() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("Umask:")) continue;
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
      } catch (const std::exception&) {
        break;
      }
    }
    const mode_t was = ::umask(022);
    ::umask(was);
    return was;
  }();
  return 0666 & ~mask;
}

// Our temporaries in the folder `dir` older than kStaleAfter by the time of `made` (a file
// just made there) go. Failures are left alone: a later write tries again.
void sweep_local(int dir_fd, const std::string& folder, const std::string& fresh, int made) {
  struct stat now {};
  if (::fstat(made, &now) != 0) return;
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (++seen > kLookEntries) break;
    if (!is_temp_name(e->d_name)) continue;
    const std::string path = child(folder, e->d_name);
    if (path == fresh || is_live(path)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (stale(st.st_mtim.tv_sec, now.st_mtim.tv_sec)) ::unlinkat(dir_fd, e->d_name, 0);
  }
  ::closedir(dir);
}

// Extended attributes (ACLs, capabilities) of the file `name` in `dir`, which a rename
// would not carry over. A file that does not open for reading counts as having them: it
// is then written in place, which keeps whatever it has.
bool has_xattrs(int dir, const std::string& name, const struct stat& old) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) return true;
  // A file system without extended attributes has none to lose.
  return ::flistxattr(fd.get(), nullptr, 0) > 0;
}

// The temporary beside `target` in `dir`, made to look like `old`: private from the start
// (0600, or the old mode where that is stricter), then the old owner and group. The full
// mode follows the content (place_local), as a write by anyone but root clears set-id
// bits. None when the rename would not keep the file what it was, or the folder takes no
// new file from us.
Result<std::optional<Local>> local_temp(std::shared_ptr<const Fd> dir, const std::string& target,
                                        const struct stat* old, bool sweep = true) {
  auto temp = temp_sibling(target);
  if (!temp) return fail(temp.error());
  const std::string temp_name(base_of(*temp));
  const mode_t first = old != nullptr ? (old->st_mode & 0600) : 0600;
  Fd fd(::openat(dir->get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, first));
  if (fd.get() < 0) {
    if (old != nullptr && (errno == EACCES || errno == EPERM)) return std::optional<Local>();
    return fail(sys(errno));
  }
  hold_temp(*temp);
  if (old != nullptr) {
    struct stat made {};
    if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0 || ::fstat(fd.get(), &made) != 0 ||
        made.st_uid != old->st_uid || made.st_gid != old->st_gid) {
      fd.reset();
      ::unlinkat(dir->get(), temp_name.c_str(), 0);
      release_temp(*temp);
      return std::optional<Local>();
    }
  }
  if (sweep) sweep_local(dir->get(), std::string(parent_of(target)), *temp, fd.get());
  Local out{std::move(fd), target, std::move(*temp)};
  out.dir = std::move(dir);
  out.mode = old != nullptr ? (old->st_mode & 07777) : new_file_mode();
  out.existed = old != nullptr;
  return std::optional<Local>(std::move(out));
}

Result<Local> local_in_place(std::shared_ptr<const Fd> dir, const std::string& target) {
  // O_NONBLOCK: a pipe swapped in since the look is not waited on (and then refused).
  const std::string name(base_of(target));
  Fd fd(::openat(dir->get(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(sys(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  Local out{std::move(fd), target, std::nullopt};
  out.dir = std::move(dir);
  // The write clears set-id bits; the owner may put them back once it is done.
  if (st.st_mode & (S_ISUID | S_ISGID)) out.mode = st.st_mode & 07777;
  out.existed = true;
  return out;
}

// The file `target` names in `dir`, written at that very name: a link there is no file to
// keep and is replaced.
Result<Local> open_at(std::shared_ptr<const Fd> dir, const std::string& target, bool fresh) {
  const std::string name(base_of(target));
  if (name.empty() || name == "." || name == "..") return fail(kIsFolder);
  if (fresh) {
    auto made = QTRY(local_temp(std::move(dir), target, nullptr, false));
    return std::move(*made);
  }
  struct stat old {};
  if (::fstatat(dir->get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(sys(errno));
    auto made = QTRY(local_temp(std::move(dir), target, nullptr));
    return std::move(*made);
  }
  if (S_ISLNK(old.st_mode)) {
    auto made = QTRY(local_temp(std::move(dir), target, nullptr));
    made->existed = true;
    return std::move(*made);
  }
  if (S_ISDIR(old.st_mode)) return fail(kIsFolder);
  if (!S_ISREG(old.st_mode)) return fail(kNotRegular);
  if (old.st_nlink == 1 && !has_xattrs(dir->get(), name, old)) {
    auto made = QTRY(local_temp(dir, target, &old));
    if (made) return std::move(*made);
  }
  return local_in_place(std::move(dir), target);
}

}  // namespace

bool is_temp_name(std::string_view name) {
  constexpr std::string_view mark = ".quorl-";
  constexpr std::string_view end = ".tmp";
  constexpr std::size_t hex = 12;
  if (name.size() < 1 + mark.size() + hex + end.size() || name.front() != '.' || !name.ends_with(end)) return false;
  auto digits = name.substr(name.size() - end.size() - hex, hex);
  if (name.substr(name.size() - end.size() - hex - mark.size(), mark.size()) != mark) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void release_temp(const std::string& temp) {
  std::lock_guard lock(live_lock);
  live().erase(temp);
}

Result<std::shared_ptr<const Fd>> open_folder(const std::string& path) {
  const std::string where = path.empty() ? "." : path;
  Fd fd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(sys(errno));
  return std::make_shared<const Fd>(std::move(fd));
}

Result<Local> open_local(const std::string& path, bool fresh) {
  auto target = fresh ? path : QTRY(local_target(path));
  auto dir = QTRY(open_folder(std::string(parent_of(target))));
  return open_at(std::move(dir), target, fresh);
}

Result<Local> open_local_in(std::shared_ptr<const Fd> dir, const std::string& path, bool fresh) {
  return open_at(std::move(dir), path, fresh);
}

Status place_local(Local& l, bool sync) {
  if (l.fd.get() >= 0) {
    if (!l.temp) {
      // Written in place from the start: what is past the new end goes.
      auto end = ::lseek(l.fd.get(), 0, SEEK_CUR);
      if (end < 0 || ::ftruncate(l.fd.get(), end) != 0) return fail(sys(errno));
      l.cut = true;
      // Set-id bits the write cleared come back where we may set them (their owner).
      struct stat st {};
      if (l.mode && ::fstat(l.fd.get(), &st) == 0 && (st.st_mode & 07777) != *l.mode) (void)::fchmod(l.fd.get(), *l.mode);
    } else if (l.mode && ::fchmod(l.fd.get(), *l.mode) != 0) {
      return fail(sys(errno));
    }
    if (sync && ::fsync(l.fd.get()) != 0) return fail(sys(errno));
    if (int err = l.fd.close()) return fail(sys(err));
  }
  if (!l.temp) return {};
  if (::renameat(l.dir->get(), std::string(base_of(*l.temp)).c_str(), l.dir->get(),
                 std::string(base_of(l.target)).c_str()) != 0)
    return fail(sys(errno));
  release_temp(*l.temp);
  l.temp.reset();
  // The rename reaches the disk with its folder; a failure here loses nothing written.
  if (sync) ::fsync(l.dir->get());
  return {};
}

void discard_local(Local& l) {
  l.fd.reset();
  if (!l.temp) return;
  ::unlinkat(l.dir->get(), std::string(base_of(*l.temp)).c_str(), 0);
  release_temp(*l.temp);
  l.temp.reset();
}

std::optional<Left> left_behind(const Local& l) {
  if (!l.existed) return std::nullopt;
  if (l.temp) return Left::Unchanged;
  // In place: untouched only while not a byte went in (nor was the file cut).
  if (l.fd.get() < 0 || l.cut) return Left::PartlyWritten;
  return ::lseek(l.fd.get(), 0, SEEK_CUR) > 0 ? Left::PartlyWritten : Left::Unchanged;
}

// ---- SFTP -------------------------------------------------------------------------------

namespace {

bool permission_denied(const Error& e) { return e.code() == std::errc::permission_denied; }

// The link count of a regular file from an ls-like long name ("-rw-r--r--  1 user ..."),
// none when the server writes something else.
std::optional<std::uint64_t> links_of(std::string_view longname) {
  auto field = [&](std::size_t& pos) {
    while (pos < longname.size() && longname[pos] == ' ') ++pos;
    auto start = pos;
    while (pos < longname.size() && longname[pos] != ' ') ++pos;
    return longname.substr(start, pos - start);
  };
  std::size_t pos = 0;
  auto mode = field(pos);
  if (mode.size() < 10 || mode.front() != '-') return std::nullopt;
  auto count = field(pos);
  if (count.empty() || count.size() > 9) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

asio::awaitable<void> look_at(sftp::Session& s, std::string folder, FolderLook& look, sftp::StopPtr stop) {
  look = FolderLook{};
  look.folder = folder;
  look.looked = true;
  std::size_t entries = 0, bytes = 0;
  // Coroutine arguments are named objects: GCC 12 may keep a temporary's storage in place
  // of the parameter's own copy.
  std::string where = folder.empty() ? "." : folder;
  std::function<bool(std::vector<wire::NameEntry>&)> page = [&](std::vector<wire::NameEntry>& names) {
    for (auto& e : names) {
      if (++entries > kLookEntries || (bytes += e.name.size()) > kLookBytes) return false;
      if (is_temp_name(e.name)) {
        if (e.attrs.mtime) look.temps.emplace_back(std::move(e.name), *e.attrs.mtime);
      } else if (links_of(e.longname) == 1u) {
        look.single.insert(std::move(e.name));
      }
    }
    return true;
  };
  (void)co_await sftp::read_dir_pages(s, std::move(where), std::move(page), stop);
}

asio::awaitable<void> sweep_remote(sftp::Session& s, FolderLook& look, std::string fresh, std::uint32_t now,
                                   sftp::StopPtr stop) {
  look.swept = true;
  std::vector<wire::InFlight> out;
  for (const auto& [name, mtime] : look.temps) {
    auto path = child(look.folder, name);
    if (path == fresh || is_live(path) || !stale(mtime, now)) continue;
    out.push_back(s.send(wire::kRemove, wire::Writer().str(path).take()));
  }
  look.temps.clear();
  // Answers are not looked at: a temporary that stays is tried again next time.
  for (auto& r : out) (void)co_await r.reply(stop);
}

asio::awaitable<void> drop_remote(sftp::Session& s, std::string handle, std::string temp) {
  sftp::StopPtr none;
  (void)co_await sftp::close(s, handle, none);
  (void)co_await sftp::remove(s, temp, none);
  release_temp(temp);
}

// The temporary beside `target` made to look like `old`; none when the rename would not
// keep the file what it was. It is created private (0600, or the old mode where that is
// stricter), then given the old uid and gid; the full mode is the caller's to set after
// the content (Remote::mode), as a write clears set-id bits.
asio::awaitable<Result<std::optional<Remote>>> remote_temp(sftp::Session& s, std::string target,
                                                           std::optional<wire::Attrs> old, FolderLook& look,
                                                           sftp::StopPtr stop) {
  auto temp = temp_sibling(target);
  QCO_CHECK(temp);
  wire::Attrs create;
  if (old) create.permissions = *old->permissions & 0600u;
  auto handle = co_await sftp::open(s, *temp, wire::kFxfWrite | wire::kFxfCreat | wire::kFxfExcl, create, stop);
  if (!handle) {
    if (old && permission_denied(handle.error())) co_return std::optional<Remote>();
    co_return fail(handle.error());
  }
  hold_temp(*temp);
  wire::InFlight owner;
  if (old) {
    wire::Attrs ids;
    ids.uid = old->uid;
    ids.gid = old->gid;
    owner = s.send(wire::kFsetstat, wire::Writer().str(*handle).attrs(ids).take());
  }
  // The temporary as it came out: its owner, and the folder's clock for the sweep. (A new
  // file of a folder already swept needs neither.)
  const bool look_at_it = old || !look.swept;
  wire::InFlight looking;
  if (look_at_it) looking = s.send(wire::kFstat, wire::Writer().str(*handle).take());
  Status owned;
  if (old) {
    auto r1 = co_await owner.reply(stop);
    owned = r1 ? wire::expect_ok(*r1) : Status(std::unexpected(r1.error()));
  }
  Result<wire::Attrs> made = wire::Attrs{};
  if (look_at_it) {
    auto r3 = co_await looking.reply(stop);
    made = r3 ? wire::expect_attrs(*r3) : Result<wire::Attrs>(std::unexpected(r3.error()));
  }
  if (old && (!owned || (made && (made->uid != old->uid || made->gid != old->gid)))) {
    co_await drop_remote(s, *handle, *temp);
    co_return std::optional<Remote>();
  }
  if (!made) {
    co_await drop_remote(s, *handle, *temp);
    co_return fail(made.error());
  }
  if (!look.swept) {
    if (made->mtime)
      co_await sweep_remote(s, look, *temp, *made->mtime, stop);
    else
      look.swept = true;  // no clock to tell their age by
  }
  Remote out{std::move(*handle), std::move(target), std::move(*temp)};
  if (old) {
    out.mode = *old->permissions & 07777u;
    out.existed = true;
  }
  co_return std::optional<Remote>(std::move(out));
}

}  // namespace

asio::awaitable<Result<Found>> remote_target(sftp::Session& s, std::string path, sftp::StopPtr stop) {
  Found out{std::move(path), std::nullopt};
  for (int hop = 0;; ++hop) {
    auto st = co_await sftp::lstat(s, out.target, stop);
    // Nothing there (or nothing we may look at): the write goes to this name.
    if (!st) co_return out;
    if (!st->permissions || (*st->permissions & 0xF000u) != 0xA000u) {
      out.attrs = std::move(*st);
      co_return out;
    }
    if (hop == kMaxLinkHops) co_return fail(sys(ELOOP));
    auto link = co_await sftp::readlink(s, out.target, stop);
    QCO_CHECK(link);
    if (link->empty()) co_return fail(sys(ENOENT));
    out.target = link->front() == '/' ? std::move(*link) : child(parent_of(out.target), *link);
  }
}

asio::awaitable<Result<Remote>> open_remote_fresh(sftp::Session& s, std::string path, sftp::StopPtr stop) {
  // A folder just made holds none of our stale temporaries: the look is empty and swept.
  FolderLook look;
  look.folder = std::string(parent_of(path));
  look.looked = true;
  look.swept = true;
  std::optional<wire::Attrs> nothing;
  auto made = co_await remote_temp(s, path, nothing, look, stop);
  QCO_CHECK(made);
  co_return std::move(**made);
}

asio::awaitable<Result<Remote>> open_remote(sftp::Session& s, std::string path, FolderLook& look, sftp::StopPtr stop,
                                           bool follow) {
  Found found{std::move(path), std::nullopt};
  bool link = false;
  if (follow) {
    auto end = co_await remote_target(s, found.target, stop);
    QCO_CHECK(end);
    found = std::move(*end);
  } else if (auto st = co_await sftp::lstat(s, found.target, stop)) {
    link = st->permissions && (*st->permissions & 0xF000u) == 0xA000u;
    if (!link) found.attrs = std::move(*st);
  }
  std::string target = std::move(found.target);
  const auto old = std::move(found.attrs);
  const std::string folder(parent_of(target));
  if (!look.looked || look.folder != folder) co_await look_at(s, folder, look, stop);
  if (!old) {
    // Nothing there (or a link, not followed, that the rename replaces): a new file,
    // whole or not at all.
    std::optional<wire::Attrs> nothing;
    auto made = co_await remote_temp(s, target, nothing, look, stop);
    QCO_CHECK(made);
    (*made)->existed = link;
    co_return std::move(**made);
  } else {
    if (old->permissions && is_dir_mode(*old->permissions)) co_return fail(kIsFolder);
    if (old->permissions && !is_regular_mode(*old->permissions)) co_return fail(kNotRegular);
    // Without the owner, the mode or a link count of one seen in the listing, a rename
    // could change what the file is: in place.
    if (old->uid && old->gid && old->permissions && look.single.contains(std::string(base_of(target)))) {
      auto made = co_await remote_temp(s, target, old, look, stop);
      QCO_CHECK(made);
      if (*made) co_return std::move(**made);
    }
  }
  const wire::Attrs none;
  auto handle = co_await sftp::open(s, target, wire::kFxfWrite, none, stop);
  QCO_CHECK(handle);
  Remote out{std::move(*handle), std::move(target), std::nullopt};
  out.existed = true;
  if (old->permissions && (*old->permissions & 06000u)) out.mode = *old->permissions & 07777u;
  co_return out;
}

std::optional<Left> left_behind(const Remote& r, bool touched) {
  if (!r.existed) return std::nullopt;
  return !r.temp && touched ? Left::PartlyWritten : Left::Unchanged;
}

}  // namespace quorl::files::landing
