/*
 * Lists, reads, writes, creates, renames and removes files on a server, as coroutines sharing one
 * SFTP session. Reads of whole files go through one bounded routine, which looks at the reported
 * type and size before it opens anything. A handle opened here is held by a RemoteFile, so an
 * early return still gets it closed by the destructor, while the normal path awaits the close and
 * checks its result. A save takes its open handle from landing, writes the content, adjusts size
 * or mode, closes, and only then renames a temporary into place.
 */
#include "files/remote.hpp"

#include <fmt/format.h>

#include "files/landing.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace quorl::files::remote {

namespace asio = boost::asio;
using ssh::sftp::Attrs;
namespace wire = ssh::sftp;

namespace {

constexpr const char* kLog = "quorl_core::files";

std::unexpected<Error> under(const Error& cause, std::string message) { return std::unexpected(cause.wrap(std::move(message))); }

// Without permissions the type is unknown and the answer is false, so a removal then treats the
// entry as a file and never descends into it.
bool is_dir(const Attrs& a) { return a.permissions && is_dir_mode(*a.permissions); }

model::FileEntry entry_of(const wire::NameEntry& e) {
  model::FileEntry out;
  out.name = name_text(e.name);
  // A server that sends no permissions gives a plain file.
  out.kind = e.attrs.permissions ? kind_of_mode(*e.attrs.permissions) : model::FileKind::File;
  // A size the server left out shows as 0, while a missing time or mode stays unset.
  out.size = e.attrs.size.value_or(0);
  if (e.attrs.mtime) out.modified = static_cast<std::int64_t>(*e.attrs.mtime);
  out.mode = e.attrs.permissions;
  return out;
}

// The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
std::string child_of(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

asio::awaitable<Result<std::string>> read_regular(SessionPtr s, std::string path, ReadFor what) {
  const std::uint64_t limit = read_limit(what);
  auto attrs = co_await s->stat(path);
  if (!attrs) co_return under(attrs.error(), fmt::format("не найдено {}", path));
  // Opening a pipe would stall the whole session at the server, and a device may never
  // end: only what the server calls a regular file is read. (No permissions: no answer.)
  if (attrs->permissions && !is_regular_mode(*attrs->permissions)) co_return fail(not_regular(path));
  // A missing size counts as 0 and passes, which is why the read below needs its own bound.
  if (attrs->size.value_or(0) > limit) co_return fail(too_big(what));
  auto file = co_await open_read(s, path);
  QCO_CHECK(file);
  // The reported size is only a first answer: the read stops one byte past the limit.
  auto bytes = co_await s->read_upto(file->handle(), limit + 1);
  // Returning here leaves the handle open, and the destructor of `file` passes it to close_later.
  if (!bytes) co_return under(bytes.error(), fmt::format("не читается {}", path));
  auto closed = co_await file->close();
  if (!closed) co_return under(closed.error(), fmt::format("не читается {}", path));
  // The extra byte tells a full file from an oversized one: exactly `limit` bytes pass, `limit +
  // 1` mean there was more, even if the server reported 0.
  if (bytes->size() > limit) co_return fail(too_big(what));
  co_return std::move(*bytes);
}

// Puts `temp` in place of `target`. Without posix-rename a version 3 server may refuse an
// existing target; the old file then steps aside under a name of its own and comes back
// if the new one cannot take its place.
asio::awaitable<Status> replace(SessionPtr s, std::string temp, std::string target, bool existed) {
  // posix-rename replaces an existing target in one step, so its answer is final and the stepping
  // aside below is not tried.
  if (s->has_extension("posix-rename@openssh.com")) co_return co_await s->posix_rename(temp, target);
  auto moved = co_await s->rename(temp, target);
  // With no old file in the way a refusal has some other cause, and moving things aside would not
  // help.
  if (moved || !existed) co_return moved;
  auto aside = temp_sibling(target);
  QCO_CHECK(aside);
  auto stepped = co_await s->rename(target, *aside);
  if (!stepped) co_return moved;  // the first refusal says more
  auto placed = co_await s->rename(temp, target);
  if (!placed) {
    // The caller gets the error of the failed placement either way. If the old file cannot return,
    // the log is the one place that names where it now lies.
    auto back = co_await s->rename(*aside, target);
    if (!back) QLOG_ERROR(kLog, "старый файл остался под именем {}: {}", *aside, back.error().text());
    co_return placed;
  }
  // The new content is already in place, so a leftover old file is only a warning and the write
  // still succeeds.
  if (auto gone = co_await s->remove(*aside); !gone)
    QLOG_WARN(kLog, "не удалён прежний файл {}: {}", *aside, gone.error().text());
  co_return Status{};
}

}  // namespace

RemoteFile::RemoteFile(SessionPtr session, std::string handle, std::string path)
    : session_(std::move(session)), handle_(std::move(handle)), path_(std::move(path)) {}

// The source is marked closed, otherwise both destructors would ask to close the same handle.
RemoteFile::RemoteFile(RemoteFile&& other) noexcept
    : session_(std::move(other.session_)),
      handle_(std::move(other.handle_)),
      path_(std::move(other.path_)),
      open_(std::exchange(other.open_, false)) {}

// A destructor cannot await, so the close is handed to the session and its result is not seen
// here. Code that must know whether the close succeeded awaits close() first.
RemoteFile::~RemoteFile() {
  if (open_ && session_) session_->close_later(handle_);
}

asio::awaitable<Status> RemoteFile::close() {
  if (!open_) co_return Status{};
  // Cleared before the request is sent, so a failed close is not repeated by a second call or by
  // the destructor. A later close() just returns success.
  open_ = false;
  co_return co_await session_->close(handle_);
}

asio::awaitable<Result<std::string>> home(SessionPtr s) {
  // SFTP resolves a relative path against the session's starting folder, normally the account's
  // home.
  auto path = co_await s->realpath(".");
  if (!path) co_return under(path.error(), "не удалось определить домашний каталог");
  co_return name_text(*path);
}

asio::awaitable<Result<model::Listing>> list(SessionPtr s, std::string path) {
  auto canonical = co_await s->realpath(path);
  // A refused realpath is not an error yet: the path is tried as given, and read_dir decides.
  std::string folder = canonical ? std::move(*canonical) : path;
  auto names = co_await s->read_dir(folder);
  if (!names) co_return under(names.error(), fmt::format("не читается каталог {}", folder));
  model::Listing out;
  out.path = name_text(folder);
  out.entries.reserve(names->size());
  for (const auto& e : *names) {
    if (e.name == "." || e.name == "..") continue;
    out.entries.push_back(entry_of(e));
  }
  sort_entries(out.entries);
  co_return out;
}

// The listing itself is the test, so a folder that exists but may not be read also gives false.
asio::awaitable<bool> is_listable(SessionPtr s, std::string path) {
  auto names = co_await s->read_dir(std::move(path));
  co_return names.has_value();
}

// Tries the paths one after another and keeps those that list, in the order given.
asio::awaitable<std::vector<std::string>> probe(SessionPtr s, std::vector<std::string> paths) {
  std::vector<std::string> out;
  for (auto& p : paths)
    if (co_await is_listable(s, p)) out.push_back(std::move(p));
  co_return out;
}

asio::awaitable<Result<std::string>> read_text(SessionPtr s, std::string path) {
  auto bytes = co_await read_regular(std::move(s), std::move(path), ReadFor::Editor);
  QCO_CHECK(bytes);
  co_return text_of(std::move(*bytes));
}

asio::awaitable<Result<std::string>> read_image(SessionPtr s, std::string path) {
  co_return co_await read_regular(std::move(s), std::move(path), ReadFor::Viewer);
}

asio::awaitable<Result<RemoteFile>> open_read(SessionPtr s, std::string path) {
  auto handle = co_await s->open_file(path, wire::kFxfRead);
  if (!handle) co_return under(handle.error(), fmt::format("не открывается на чтение {}", path));
  co_return RemoteFile(std::move(s), std::move(*handle), std::move(path));
}

// Truncates at the open, so the old content is lost before the first new byte arrives. write_file
// avoids this by going through landing.
asio::awaitable<Result<RemoteFile>> open_write(SessionPtr s, std::string path) {
  auto handle = co_await s->open_file(path, wire::kFxfWrite | wire::kFxfCreat | wire::kFxfTrunc);
  if (!handle) co_return under(handle.error(), fmt::format("не открывается на запись {}", path));
  co_return RemoteFile(std::move(s), std::move(*handle), std::move(path));
}

asio::awaitable<Status> write_file(SessionPtr s, std::string path, std::string text) {
  const auto unwritable = fmt::format("не записывается {}", path);
  landing::FolderLook look;
  transfer::sftp::StopPtr none;
  auto l = co_await landing::open_remote(*s, path, look, none);
  if (!l) {
    const auto& why = l.error().message();
    // These two refusals are recognised by their text, so landing must return the bare constants
    // with nothing wrapped around them.
    if (why == landing::kIsFolder || why == landing::kNotRegular) co_return fail(not_regular(path));
    co_return under(l.error(), unwritable);
  }
  RemoteFile file(s, l->handle, l->temp ? *l->temp : l->target);
  // Taken now because `text` is moved into the write below, and the cut still needs the length.
  const std::uint64_t length = text.size();
  const bool touches = length > 0 || !l->temp;  // in place, even an empty text cuts the file
  auto done = co_await s->write_all(file.handle(), 0, std::move(text));
  if (done && !l->temp) {
    // Written in place from the start: what is past the new end goes.
    Attrs cut;
    // If the old file had 10 bytes and the text has 4, the write replaced bytes 0 to 3 and this
    // drops bytes 4 to 9.
    cut.size = length;
    done = co_await s->fsetstat(file.handle(), cut);
  }
  if (done && l->mode) {
    // After the content: a write clears set-id bits. In place only the owner may put them
    // back, and nothing else depends on it.
    Attrs bits;
    bits.permissions = *l->mode;
    auto moded = co_await s->fsetstat(file.handle(), bits);
    // For a temporary a refused mode must stop the save here, before the rename puts a file with
    // the wrong permissions in place.
    if (l->temp) done = moded;
  }
  // Needs the open handle, so it comes before the close. Servers that do not offer the extension
  // are not asked.
  if (done && l->temp && s->has_extension("fsync@openssh.com")) done = co_await s->fsync(file.handle());
  // The close is checked before the rename, so a failure reported only at this point still leaves
  // the old file under its name.
  if (done) done = co_await file.close();
  if (done && l->temp) {
    const bool existed = true;  // a refusal of the rename may be for the old file: it steps aside
    done = co_await replace(s, *l->temp, l->target, existed);
  }
  if (l->temp) {
    if (!done) {
      (void)co_await file.close();
      if (auto gone = co_await s->remove(*l->temp); !gone)
        QLOG_WARN(kLog, "не удалён временный файл {}: {}", *l->temp, gone.error().text());
    }
    // Reached after success and failure alike, once the rename or the removal has been tried,
    // since until then the temporary is still in use.
    landing::release_temp(*l->temp);
  }
  if (!done) {
    Error why = done.error();
    // The message reads from the outside in: the path that was not written, what became of the old
    // file if there was one, then the cause.
    if (auto left = landing::left_behind(*l, touches)) why = why.wrap(landing::text_of(*left));
    co_return under(why, unwritable);
  }
  co_return Status{};
}

asio::awaitable<Status> chmod(SessionPtr s, std::string path, std::uint32_t mode) {
  Attrs bits;
  // Only the permission and set-id bits are sent, without the file type: 0100644 becomes 0644.
  bits.permissions = mode & 07777u;
  auto changed = co_await s->setstat(path, bits);
  if (!changed) co_return under(changed.error(), fmt::format("не меняются права у {}", path));
  co_return Status{};
}

asio::awaitable<Status> mkdir(SessionPtr s, std::string path) {
  // A single request: missing parents are not created, and a refusal for an existing folder is
  // returned as an error.
  auto made = co_await s->mkdir(path);
  if (!made) co_return under(made.error(), fmt::format("не создаётся каталог {}", path));
  co_return Status{};
}

asio::awaitable<Status> touch(SessionPtr s, std::string path) {
  // lstat: a dangling link is something too, and creating through it is not a touch.
  if (auto there = co_await s->lstat(path); there) co_return fail("уже существует");
  // The exclusive flag covers the gap after the lstat: a file that appears in between makes the
  // open fail instead of being reused.
  auto handle = co_await s->open_file(path, wire::kFxfWrite | wire::kFxfCreat | wire::kFxfExcl);
  if (!handle) co_return under(handle.error(), fmt::format("не открывается на запись {}", path));
  RemoteFile file(s, std::move(*handle), path);
  auto closed = co_await file.close();
  if (!closed) co_return under(closed.error(), fmt::format("не создаётся {}", path));
  co_return Status{};
}

asio::awaitable<Status> rename(SessionPtr s, std::string from, std::string to) {
  // A plain rename, without the stepping aside of replace(), so whether an existing target is
  // accepted is up to the server.
  auto moved = co_await s->rename(from, to);
  if (!moved) co_return under(moved.error(), fmt::format("не переименовывается {}", from));
  co_return Status{};
}

asio::awaitable<Status> remove(SessionPtr s, std::string path, bool recursive) {
  // lstat, so a link to a folder is not taken for a folder and only the link goes.
  auto attrs = co_await s->lstat(path);
  if (!attrs) co_return under(attrs.error(), fmt::format("не найдено {}", path));
  if (!is_dir(*attrs)) {
    auto gone = co_await s->remove(path);
    if (!gone) co_return under(gone.error(), fmt::format("не удаляется {}", path));
    co_return Status{};
  }
  if (recursive) {
    std::vector<std::string> folders{path};
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string d = folders[i];  // a copy: the list grows below
      auto names = co_await s->read_dir(d);
      if (!names) co_return under(names.error(), fmt::format("не читается каталог {}", d));
      for (const auto& e : *names) {
        if (e.name == "." || e.name == "..") continue;
        std::string child = child_of(d, e.name);
        // Entries carry their own type: a link to a folder is removed as a link.
        if (is_dir(e.attrs)) {
          folders.push_back(std::move(child));
          continue;
        }
        auto gone = co_await s->remove(child);
        // The first failure ends the removal, and what was deleted before it stays deleted.
        if (!gone) co_return under(gone.error(), fmt::format("не удаляется {}", child));
      }
    }
    // The starting folder is left to the final rmdir, which the non-recursive case shares. For /a
    // holding /a/b holding /a/b/c, the list becomes /a/b, /a/b/c. Walked backwards it removes
    // /a/b/c, then /a/b, so each folder is empty of subfolders when its turn comes.
    folders.erase(folders.begin());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      auto gone = co_await s->rmdir(*it);
      if (!gone) co_return under(gone.error(), fmt::format("не удаляется каталог {}", *it));
    }
  }
  auto gone = co_await s->rmdir(path);
  if (!gone) co_return under(gone.error(), fmt::format("не удаляется каталог {}", path));
  co_return Status{};
}

}  // namespace quorl::files::remote
