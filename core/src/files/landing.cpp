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
#include <functional>
#include <mutex>
#include <system_error>

#include "files/entries.hpp"

namespace quorl::files::landing {

namespace asio = boost::asio;
namespace wire = ssh::sftp;
namespace sftp = transfer::sftp;

namespace {

// A folder's listing is looked at up to this far; names past it count as unknown (so
// their files are written in place) and their temporaries stay for a later look.
constexpr std::size_t kLookEntries = 200'000;
constexpr std::size_t kLookBytes = 32u * 1024 * 1024;

Error sys(int err) { return Error(std::strerror(err)); }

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

// Our temporaries in `folder` older than kStaleAfter by the time of `fresh` (a file just
// made there) go. Failures are left alone: a later write tries again.
void sweep_local(const std::string& folder, const std::string& fresh) {
  struct stat now {};
  if (::stat(fresh.c_str(), &now) != 0) return;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (++seen > kLookEntries) break;
    if (!is_temp_name(e->d_name)) continue;
    const std::string path = child(folder, e->d_name);
    if (path == fresh || is_live(path)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (stale(st.st_mtim.tv_sec, now.st_mtim.tv_sec)) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

bool has_xattrs(const std::string& path) {
  auto n = ::llistxattr(path.c_str(), nullptr, 0);
  return n > 0;
}

// The temporary beside `target`, made to look like `old` (owner, group, then mode, as a
// change of owner clears set-id bits). None when the rename would not keep the file what
// it was, or the folder takes no new file from us.
Result<std::optional<Local>> local_temp(const std::string& target, const struct stat* old, bool sweep = true) {
  auto temp = temp_sibling(target);
  if (!temp) return fail(temp.error());
  Fd fd(::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) {
    if (old != nullptr && (errno == EACCES || errno == EPERM)) return std::optional<Local>();
    return fail(sys(errno));
  }
  hold_temp(*temp);
  auto give_up = [&] {
    fd.reset();
    ::unlink(temp->c_str());
    release_temp(*temp);
  };
  if (old != nullptr) {
    struct stat made {};
    if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0 || ::fstat(fd.get(), &made) != 0 ||
        made.st_uid != old->st_uid || made.st_gid != old->st_gid) {
      give_up();
      return std::optional<Local>();
    }
    if (::fchmod(fd.get(), old->st_mode & 07777) != 0) {
      int err = errno;
      give_up();
      return fail(sys(err));
    }
  }
  if (sweep) sweep_local(std::string(parent_of(target)), *temp);
  return std::optional<Local>(Local{std::move(fd), target, std::move(*temp)});
}

Result<Local> local_in_place(const std::string& target) {
  // O_NONBLOCK: a pipe swapped in since the look is not waited on (and then refused).
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(sys(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return Local{std::move(fd), target, std::nullopt};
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

Result<Local> open_local(const std::string& path, bool fresh) {
  if (fresh) {
    auto made = QTRY(local_temp(path, nullptr, false));
    return std::move(*made);
  }
  auto target = QTRY(local_target(path));
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0) {
    if (errno != ENOENT) return fail(sys(errno));
    auto made = QTRY(local_temp(target, nullptr));
    return std::move(*made);
  }
  if (S_ISDIR(old.st_mode)) return fail(kIsFolder);
  if (!S_ISREG(old.st_mode)) return fail(kNotRegular);
  if (old.st_nlink == 1 && !has_xattrs(target)) {
    auto made = QTRY(local_temp(target, &old));
    if (made) return std::move(*made);
  }
  return local_in_place(target);
}

Status place_local(Local& l, bool sync) {
  if (l.fd.get() >= 0) {
    if (!l.temp) {
      // Written in place from the start: what is past the new end goes.
      auto end = ::lseek(l.fd.get(), 0, SEEK_CUR);
      if (end < 0 || ::ftruncate(l.fd.get(), end) != 0) return fail(sys(errno));
    }
    if (sync && ::fsync(l.fd.get()) != 0) return fail(sys(errno));
    if (int err = l.fd.close()) return fail(sys(err));
  }
  if (!l.temp) return {};
  if (::rename(l.temp->c_str(), l.target.c_str()) != 0) return fail(sys(errno));
  release_temp(*l.temp);
  l.temp.reset();
  if (sync) {
    // The rename reaches the disk with its folder; a failure here loses nothing written.
    auto folder = parent_of(l.target);
    Fd dir(::open(folder.empty() ? "." : std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

void discard_local(Local& l) {
  l.fd.reset();
  if (!l.temp) return;
  ::unlink(l.temp->c_str());
  release_temp(*l.temp);
  l.temp.reset();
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
// keep the file what it was. (uid and gid go first, in a request of their own: a change
// of owner clears set-id bits that the mode then puts back.)
asio::awaitable<Result<std::optional<Remote>>> remote_temp(sftp::Session& s, std::string target,
                                                           std::optional<wire::Attrs> old, FolderLook& look,
                                                           sftp::StopPtr stop) {
  auto temp = temp_sibling(target);
  QCO_CHECK(temp);
  wire::Attrs create;
  if (old) create.permissions = *old->permissions & 0777u;
  auto handle = co_await sftp::open(s, *temp, wire::kFxfWrite | wire::kFxfCreat | wire::kFxfExcl, create, stop);
  if (!handle) {
    if (old && permission_denied(handle.error())) co_return std::optional<Remote>();
    co_return fail(handle.error());
  }
  hold_temp(*temp);
  wire::InFlight owner, mode;
  if (old) {
    wire::Attrs ids;
    ids.uid = old->uid;
    ids.gid = old->gid;
    owner = s.send(wire::kFsetstat, wire::Writer().str(*handle).attrs(ids).take());
    wire::Attrs bits;
    bits.permissions = *old->permissions & 07777u;
    mode = s.send(wire::kFsetstat, wire::Writer().str(*handle).attrs(bits).take());
  }
  // The temporary as it came out: its owner, and the folder's clock for the sweep. (A new
  // file of a folder already swept needs neither.)
  const bool look_at_it = old || !look.swept;
  wire::InFlight looking;
  if (look_at_it) looking = s.send(wire::kFstat, wire::Writer().str(*handle).take());
  Status owned, moded;
  if (old) {
    auto r1 = co_await owner.reply(stop);
    owned = r1 ? wire::expect_ok(*r1) : Status(std::unexpected(r1.error()));
    auto r2 = co_await mode.reply(stop);
    moded = r2 ? wire::expect_ok(*r2) : Status(std::unexpected(r2.error()));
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
  if (!moded || !made) {
    co_await drop_remote(s, *handle, *temp);
    co_return fail(!moded ? moded.error() : made.error());
  }
  if (!look.swept) {
    if (made->mtime)
      co_await sweep_remote(s, look, *temp, *made->mtime, stop);
    else
      look.swept = true;  // no clock to tell their age by
  }
  co_return std::optional<Remote>(Remote{std::move(*handle), std::move(target), std::move(*temp)});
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

asio::awaitable<Result<Remote>> open_remote(sftp::Session& s, std::string path, FolderLook& look, sftp::StopPtr stop) {
  auto found = co_await remote_target(s, std::move(path), stop);
  QCO_CHECK(found);
  std::string target = std::move(found->target);
  const auto old = std::move(found->attrs);
  const std::string folder(parent_of(target));
  if (!look.looked || look.folder != folder) co_await look_at(s, folder, look, stop);
  if (!old) {
    // Nothing there: a new file, whole or not at all.
    std::optional<wire::Attrs> nothing;
    auto made = co_await remote_temp(s, target, nothing, look, stop);
    QCO_CHECK(made);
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
  co_return Remote{std::move(*handle), std::move(target), std::nullopt};
}

}  // namespace quorl::files::landing
