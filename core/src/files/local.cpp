#include "files/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "files/landing.hpp"
#include "util/fd.hpp"
#include "util/system_text.hpp"
#include "util/utf8.hpp"

namespace quorl::files::local {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

Error sys(int err) { return Error(util::errno_text(err)); }

// The close whose failure counts: a file is only complete once it is closed.
Status close_checked(Fd& fd) {
  if (int err = fd.close()) return fail(sys(err));
  return {};
}
// `message` is taken by reference so that nothing runs between reading errno and the call.
std::unexpected<Error> fail_sys(int err, const std::string& message) { return fail(sys(err).wrap(message)); }
// The same with the message formatted after errno has been taken.
template <class... A>
std::unexpected<Error> fail_errno(fmt::format_string<A...> message, A&&... args) {
  int err = errno;
  return fail(sys(err).wrap(fmt::format(message, std::forward<A>(args)...)));
}

// Names and paths go out in the form that comes back as the same bytes (entries.hpp).
std::string text(std::string_view bytes) { return name_text(bytes); }

std::optional<std::int64_t> mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys(errno));
    }
    if (n == 0) return fail(sys(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_regular(const std::string& path, ReadFor what) {
  const std::uint64_t limit = read_limit(what);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_errno("не найдено {}", path);
  // A pipe would block the read, a device may never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(too_big(what));
  const auto unreadable = fmt::format("не читается {}", path);
  // O_NONBLOCK: should the path have become a pipe since the stat, opening it must not wait.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail_sys(errno, unreadable);
  if (::fstat(fd.get(), &st) != 0) return fail_sys(errno, unreadable);
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path));
  // The size can change under us (a growing log, a file in /proc that claims 0): the read
  // itself stops one byte past the limit.
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit + 1)));
  char piece[kReadPiece];
  while (out.size() <= limit) {
    auto want = std::min<std::uint64_t>(kReadPiece, limit + 1 - out.size());
    auto n = ::read(fd.get(), piece, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_sys(errno, unreadable);
    }
    if (n == 0) break;
    out.append(piece, static_cast<std::size_t>(n));
  }
  if (out.size() > limit) return fail(too_big(what));
  if (auto closed = close_checked(fd); !closed) return fail(closed.error().wrap(unreadable));
  return out;
}

}  // namespace

Result<std::string> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return text(h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
      *pw.pw_dir != '\0')
    return text(pw.pw_dir);
  return fail("домашний каталог не определяется");
}

std::vector<std::string> roots() { return {"/"}; }

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<model::Listing> list(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail_errno("не читается каталог {}", path);
  const int dfd = ::dirfd(dir);
  model::Listing out;
  out.path = text(path);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(dir);
        return fail(sys(err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that vanished since the folder was read (or cannot be looked at) is left out.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    model::FileEntry entry;
    entry.name = text(name);
    entry.kind = kind_of_mode(st.st_mode);
    entry.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    entry.modified = mtime_of(st);
    entry.mode = static_cast<std::uint32_t>(st.st_mode);
    out.entries.push_back(std::move(entry));
  }
  if (::closedir(dir) != 0) return fail_errno("не читается каталог {}", path);
  sort_entries(out.entries);
  return out;
}

std::optional<Stat> stat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stat{static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), S_ISDIR(st.st_mode), mtime_of(st)};
}

Result<std::string> read_text(const std::string& path) {
  auto bytes = QTRY(read_regular(path, ReadFor::Editor));
  return text_of(std::move(bytes));
}

Result<std::string> read_image(const std::string& path) { return read_regular(path, ReadFor::Viewer); }

Status write_file(const std::string& path, const std::string& content) {
  const auto unwritable = fmt::format("не записывается {}", path);
  auto landing = landing::open_local(path);
  if (!landing) {
    const auto& why = landing.error().message();
    if (why == landing::kIsFolder || why == landing::kNotRegular) return fail(not_regular(path));
    return fail(landing.error().wrap(unwritable));
  }
  auto written = write_all(landing->fd.get(), content);
  if (written) written = landing::place_local(*landing, true);
  if (!written) {
    Error why = written.error();
    if (auto left = landing::left_behind(*landing)) why = why.wrap(landing::text_of(*left));
    landing::discard_local(*landing);
    return fail(why.wrap(unwritable));
  }
  return {};
}

Status mkdir(const std::string& path) {
  const auto refused = fmt::format("не создаётся каталог {}", path);
  if (path.empty()) return fail_sys(ENOENT, refused);
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto slash = path.find('/', pos);
    auto end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) {  // a non-empty part: make the folder up to its end
      std::string prefix = path.substr(0, end);
      if (::mkdir(prefix.c_str(), 0777) != 0) {
        int err = errno;
        if (!(err == EEXIST && is_dir(prefix))) return fail_sys(err, refused);
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return {};
}

Status touch(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return fail("уже существует");
  const auto refused = fmt::format("не создаётся {}", path);
  // Exclusive: a file that appeared since the look is never truncated.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) {
    if (errno == EEXIST) return fail("уже существует");
    return fail_sys(errno, refused);
  }
  if (auto closed = close_checked(fd); !closed) return fail(closed.error().wrap(refused));
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno("не переименовывается {}", from);
  return {};
}

namespace {

// The failing entry (when it is not the path asked for) and the system's text.
Error entry_error(const std::string& entry, const std::string& path, int err) {
  return entry == path ? sys(err) : sys(err).wrap(text(entry));
}

Status remove_tree(const std::string& path) {
  std::vector<std::string> folders{path};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string d = folders[i];  // a copy: the list grows below
    // O_NOFOLLOW: a folder swapped for a link since it was listed is not followed.
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(entry_error(d, path, errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      ::close(fd);
      return fail(entry_error(d, path, err));
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          int err = errno;
          ::closedir(dir);
          return fail(entry_error(d, path, err));
        }
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = d.ends_with('/') ? d + std::string(name) : d + "/" + std::string(name);
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone already
        int err = errno;
        ::closedir(dir);
        return fail(entry_error(child, path, err));
      }
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(std::move(child));
      } else if (::unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
        int err = errno;
        ::closedir(dir);
        return fail(entry_error(child, path, err));
      }
    }
    if (::closedir(dir) != 0) return fail(entry_error(d, path, errno));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) return fail(entry_error(*it, path, errno));
  return {};
}

}  // namespace

Status remove(const std::string& path, bool recursive) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno("не найдено {}", path);
  const auto refused = fmt::format("не удаляется {}", path);
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      if (auto removed = remove_tree(path); !removed) return fail(removed.error().wrap(refused));
      return {};
    }
    if (::rmdir(path.c_str()) != 0) return fail_sys(errno, refused);
    return {};
  }
  if (::unlink(path.c_str()) != 0) return fail_sys(errno, refused);
  return {};
}

}  // namespace quorl::files::local
