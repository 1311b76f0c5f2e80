#include "files/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <limits>
#include <unordered_set>
#include <vector>
#include <optional>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "files/entries.hpp"
#include "files/landing.hpp"
#include "files/local.hpp"
#include "files/transfer_plan.hpp"
#include "files/transfer_sftp.hpp"
#include "task/task.hpp"
#include "util/fd.hpp"
#include "util/system_text.hpp"

namespace quorl::files::transfer {

namespace asio = boost::asio;
namespace wire = ssh::sftp;
using sftp::StopPtr;

namespace {

constexpr std::chrono::milliseconds kTidyPatience{3000};
// Bytes asked for, or sent, and not yet answered, per file: more than any SSH window, so
// the link, not the requests, sets the pace.
constexpr std::uint64_t kAhead = 8u * 1024 * 1024;
// The same for a file written to a server, where the server's window on the channel is what
// bounds the bytes on their way (OpenSSH gives 2 MiB): twice that keeps the window full
// while the acknowledgements come back; more would only wait in memory here.
constexpr std::uint64_t kUpAhead = 4u * 1024 * 1024;
constexpr std::size_t kMinDepth = 4;
// Bytes of a file read from this disk before its destination is written to, and held for
// a file of this disk before it is opened: most files of a tree fit, and so take one trip
// to the blocking pool each.
constexpr std::size_t kHold = 1024 * 1024;
// Room left in front of bytes read from this disk, where a write request's own fields go
// (a handle of up to 48 bytes), so the bytes are sent from the buffer they were read into.
constexpr std::size_t kRoom = 64;
// Files of a tree copied at the same time where nothing at the destination can be in their
// way, and the bytes they may have out between them (a file alone may always go).
constexpr std::size_t kFilesAhead = 32;
constexpr std::uint64_t kBytesAhead = 32u * 1024 * 1024;
// Folders made at once below a folder this copy made.
constexpr std::size_t kFoldersAhead = 64;

Error sys(int err) { return Error(util::errno_text(err)); }

// The code a failure carries once it cut a file written in place short, so that the
// copy can prefer telling it (and a cancel can) without reading its words.
const std::error_category& left_category() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "quorl.transfer"; }
    std::string message(int) const override { return landing::kPartlyWritten; }
  };
  static const Category category;
  return category;
}
std::error_code partly_code() { return {1, left_category()}; }

// The same chain of texts with `code` in place of the one it had.
Error with_code(const Error& e, std::error_code code) {
  const auto& causes = e.causes();
  if (causes.empty()) return Error(e.message(), code);
  Error out(causes.back(), code);
  for (auto it = causes.rbegin() + 1; it != causes.rend(); ++it) out = out.wrap(*it);
  return out.wrap(e.message());
}

// The failure of a file written in place that lost its old content.
bool partly(const Error& e) { return e.code() == partly_code(); }

std::string_view base_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The close whose failure counts: a file is only complete once it is closed.
Status close_checked(Fd& fd) {
  if (int err = fd.close()) return fail(sys(err));
  return {};
}

std::string join(const End& end, std::string_view rel) {
  return join_rel(end.path, rel, end.remote ? EmptyBase::Root : EmptyBase::Here);
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(sys(errno));
    }
    if (w == 0) return fail("запись не принята");
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return {};
}

// ---- sources --------------------------------------------------------------------------

// Bytes on their way: a buffer and where in it they start, so a reply's body passes to the
// writer without being copied out of it.
struct Chunk {
  std::string buf;
  std::size_t from = 0;
  std::string_view view() const { return std::string_view(buf).substr(from); }
  std::size_t size() const { return buf.size() - from; }
  bool empty() const { return size() == 0; }
};

class Source {
 public:
  virtual ~Source() = default;
  // The next bytes; empty at the end.
  virtual asio::awaitable<Result<Chunk>> next() = 0;
  // After the end: the file is let go (a refusal counts).
  virtual asio::awaitable<Status> finish() = 0;
};

// Only regular files are read: a pipe or a device in a tree would block a pool thread
// for good or never end (a pipe is opened without waiting for a writer, then refused).
Result<Fd> open_local_source(const std::string& src) {
  Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(sys(errno).wrap(fmt::format("не открывается на чтение {}", src)));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(sys(errno).wrap(fmt::format("не открывается на чтение {}", src)));
  if (S_ISDIR(st.st_mode)) return fail(sys(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(src));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A file on this disk. The job that opens it also reads its first kHold bytes (and closes
// it when that is all of it), so a small file costs one trip to the pool.
class LocalSource final : public Source {
 public:
  // `piece`: the bytes read at a time (the most one write request carries, for a server);
  // `shelf`: where buffers to read into are taken from, when there is one.
  LocalSource(const Env& env, std::size_t piece, std::shared_ptr<wire::Shelf> shelf = nullptr)
      : env_(env), piece_(std::clamp<std::size_t>(piece, 1024, kHold)), shelf_(std::move(shelf)) {}

  Status open_now(const std::string& src) {
    auto fd = open_local_source(src);
    if (!fd) return fail(fd.error());
    fd_ = std::move(*fd);
    read_ahead();
    return {};
  }

  asio::awaitable<Result<Chunk>> next() override {
    if (!ahead_.empty()) {
      Chunk c = std::move(ahead_.front());
      ahead_.pop_front();
      co_return c;
    }
    if (error_) co_return fail(*std::exchange(error_, std::nullopt));
    if (eof_) co_return Chunk{};
    auto reading = env_.blocking([&] { read_ahead(); });
    co_await std::move(reading);
    co_return co_await next();
  }
  asio::awaitable<Status> finish() override {
    if (closed_) co_return *std::exchange(closed_, std::nullopt);
    Status out;
    auto closing = env_.blocking([&] { out = close_checked(fd_); });
    co_await std::move(closing);
    co_return out;
  }

 private:
  // Up to kHold bytes more, piece by piece; a failure is told in its turn, as if read
  // then, and the end closes the file at once.
  void read_ahead() {
    std::size_t held = 0;
    while (held < kHold && !error_ && !eof_) {
      auto r = read_now();
      if (!r) {
        error_ = r.error();
      } else if (r->empty()) {
        eof_ = true;
        closed_ = close_checked(fd_);
        if (shelf_) shelf_->give(std::move(r->buf));  // the read that found the end
      } else {
        held += r->size();
        ahead_.push_back(std::move(*r));
      }
    }
  }

  Result<Chunk> read_now() {
    std::string buf = shelf_ ? shelf_->take() : std::string();
    int err = 0;
    buf.resize_and_overwrite(kRoom + piece_, [&](char* p, std::size_t) -> std::size_t {
      std::memset(p, 0, kRoom);
      for (;;) {
        ssize_t n = ::read(fd_.get(), p + kRoom, piece_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          return kRoom;
        }
        return kRoom + static_cast<std::size_t>(n);
      }
    });
    if (err != 0) return fail(sys(err));
    return Chunk{std::move(buf), kRoom};
  }

  Fd fd_;
  const Env& env_;
  std::size_t piece_;
  std::shared_ptr<wire::Shelf> shelf_;
  std::deque<Chunk> ahead_;
  std::optional<Error> error_;
  bool eof_ = false;
  std::optional<Status> closed_;  // the close done with the read-ahead
};

// Reads ahead: up to kAhead bytes asked for at once, replies taken in offset order. With
// the size the plan saw, the requests end where the file does (the last one asks for what
// lies past it, to see the end), so a small file is one round trip; a file that has grown
// since is read on as one of unknown size.
class RemoteSource final : public Source {
 public:
  RemoteSource(wire::Session& s, std::string handle, std::uint64_t size_hint, StopPtr stop)
      : s_(s), handle_(std::move(handle)), stop_(std::move(stop)), hint_(size_hint) {
    piece_ = std::max<std::uint32_t>(s_.read_chunk(), 1024);
    depth_ = std::max<std::size_t>(kMinDepth, kAhead / piece_);
  }
  ~RemoteSource() override {
    if (!handle_.empty()) s_.close_later(handle_);
  }
  asio::awaitable<Result<Chunk>> next() override {
    for (;;) {
      while (!eof_ && queue_.size() < depth_ && (next_ < hint_ || !past_hint_)) {
        auto length = next_ < hint_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_, hint_ - next_)) : piece_;
        if (next_ >= hint_) past_hint_ = true;
        queue_.push_back(ask(next_, length));
        next_ += length;
      }
      if (queue_.empty()) co_return Chunk{};
      Piece piece = std::move(queue_.front());
      queue_.pop_front();
      auto r = co_await piece.reply.reply(stop_);
      QCO_CHECK(r);
      auto data = take_data(std::move(*r));
      QCO_CHECK(data);
      if (data->empty()) {
        // The end of the file: whatever is still out lies past it.
        eof_ = true;
        queue_.clear();
        continue;
      }
      if (data->size() > piece.length) co_return std::unexpected(wire::malformed());
      if (piece.offset >= hint_) {
        // Past the size the plan saw: the file has grown, its end is unknown.
        hint_ = std::numeric_limits<std::uint64_t>::max();
        past_hint_ = false;
      }
      if (data->size() < piece.length) {
        // A short read: the rest of this piece is asked for again, ahead of the others.
        auto got = static_cast<std::uint32_t>(data->size());
        queue_.push_front(ask(piece.offset + got, piece.length - got));
      }
      co_return std::move(*data);
    }
  }
  asio::awaitable<Status> finish() override {
    auto handle = std::exchange(handle_, std::string());
    co_return co_await sftp::close(s_, std::move(handle), stop_);
  }

 private:
  struct Piece {
    std::uint64_t offset;
    std::uint32_t length;
    wire::InFlight reply;
  };
  Piece ask(std::uint64_t offset, std::uint32_t length) {
    return Piece{offset, length, s_.send(wire::kRead, wire::Writer().str(handle_).u64(offset).u32(length).take())};
  }
  // A data reply's bytes stay in its body; empty at the end of the file.
  static Result<Chunk> take_data(wire::Reply r) {
    if (r.type == wire::kData && r.body.size() >= 4) {
      std::uint32_t n = 0;
      for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(r.body[i]);
      if (n == r.body.size() - 4) return Chunk{std::move(r.body), 4};
    }
    auto data = wire::expect_data(r);
    if (!data) return std::unexpected(data.error());
    if (!*data) return Chunk{};
    return Chunk{std::move(**data), 0};
  }

  wire::Session& s_;
  std::string handle_;
  StopPtr stop_;
  std::uint64_t hint_;
  bool past_hint_ = false;  // the one request at or past the hint is out
  std::uint32_t piece_ = 0;
  std::size_t depth_ = 0;
  std::deque<Piece> queue_;
  std::uint64_t next_ = 0;
  bool eof_ = false;
};

// ---- the destination folders of a tree on this disk -------------------------------------

// Held open while the copy runs: each folder is opened below its parent without following
// a link, and its entries are made and opened relative to it, so a folder swapped for a
// link meanwhile is refused, never gone through. Only the folders files are written in (and
// the parents of folders made) are opened; past kHeld of them the oldest are let go and
// opened again, the same way, when next needed. Used from the blocking pool's threads.
class LocalFolders {
 public:
  static constexpr std::size_t kHeld = 64;

  LocalFolders(std::string top, std::shared_ptr<const Fd> top_fd) : top_(std::move(top)), top_fd_(std::move(top_fd)) {}

  // The open folder `rel` of the plan ("": the destination itself).
  Result<std::shared_ptr<const Fd>> open(const std::string& rel) {
    if (rel.empty()) return top_fd_;
    {
      std::lock_guard lock(held_lock_);
      for (const auto& [name, fd] : held_)
        if (name == rel) return fd;
    }
    auto parent = open(std::string(parent_of(rel)));
    if (!parent) return fail(parent.error());
    const std::string name(base_name(rel));
    Fd fd(::openat((*parent)->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      if (is_link(**parent, name)) return fail(link_refusal(rel));
      return fail(sys(err).wrap(fmt::format("не создаётся каталог {}", path(rel))));
    }
    auto held = std::make_shared<const Fd>(std::move(fd));
    std::lock_guard lock(held_lock_);
    if (held_.size() >= kHeld) held_.pop_front();
    held_.emplace_back(rel, held);
    return held;
  }

  // Makes the folder `rel` of the plan in its parent: true when made now, false when a
  // folder is there already.
  Result<bool> make(const std::string& rel) {
    auto parent = open(std::string(parent_of(rel)));
    if (!parent) return fail(parent.error());
    const std::string name(base_name(rel));
    if (::mkdirat((*parent)->get(), name.c_str(), 0777) == 0) return true;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && ::fstatat((*parent)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(link_refusal(rel));
      if (S_ISDIR(st.st_mode)) return false;
    }
    return fail(sys(err == EEXIST ? ENOTDIR : err).wrap(fmt::format("не создаётся каталог {}", path(rel))));
  }

  std::string path(std::string_view rel) const { return join_rel(top_, rel, EmptyBase::Here); }

 private:
  static std::string_view base_name(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  }
  static bool is_link(const Fd& dir, const std::string& name) {
    struct stat st{};
    return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }
  Error link_refusal(std::string_view rel) const {
    return Error(kFolderIsLink).wrap(fmt::format("не создаётся каталог {}", path(rel)));
  }

  const std::string top_;
  const std::shared_ptr<const Fd> top_fd_;
  std::mutex held_lock_;
  std::deque<std::pair<std::string, std::shared_ptr<const Fd>>> held_;  // oldest first
};

// ---- sinks: the temporary file beside the destination ---------------------------------

class Sink {
 public:
  virtual ~Sink() = default;
  virtual asio::awaitable<Status> put(Chunk bytes) = 0;
  // Every byte is put: what may go out ahead of the acknowledgements goes now.
  virtual void seal() {}
  // Everything written and acknowledged.
  virtual asio::awaitable<Status> drain() = 0;
  // Bytes the destination has taken so far.
  std::uint64_t taken() const { return taken_; }
  // Complete: the old permission bits, the close, the rename into place.
  virtual asio::awaitable<Status> place() = 0;
  // Failed or cancelled: the temporary file goes.
  virtual asio::awaitable<void> discard() = 0;
  // Before the discard: what the failure left of an old file (landing::left_behind).
  virtual std::optional<landing::Left> left() const = 0;

 protected:
  std::uint64_t taken_ = 0;
};

// A file on this disk. The file is opened with the first write, and up to kHold bytes are
// held back till then, so a small file is opened, written and placed in one pool job.
class LocalSink final : public Sink {
 public:
  // `folders`: a file of a tree, `rel` in them, written at its own name; none: a file the
  // person named, whose links are followed.
  LocalSink(std::string dst, bool fresh, const Env& env, LocalFolders* folders = nullptr, std::string rel = {})
      : dst_(std::move(dst)), fresh_(fresh), folders_(folders), rel_(std::move(rel)), env_(env) {}
  LocalSink(landing::Local l, const Env& env) : dst_(l.target), l_(std::move(l)), env_(env) {}
  int fd() const { return l_->fd.get(); }
  void count(std::uint64_t n) { taken_ += n; }
  asio::awaitable<Status> put(Chunk bytes) override {
    held_bytes_ += bytes.size();
    taken_ += bytes.size();
    held_.push_back(std::move(bytes));
    if (held_bytes_ < kHold) co_return Status{};
    Status out;
    auto writing = env_.blocking([&] { out = write_held(); });
    co_await std::move(writing);
    co_return out;
  }
  asio::awaitable<Status> drain() override { co_return Status{}; }
  asio::awaitable<Status> place() override {
    Status out;
    auto placing = env_.blocking([&] {
      out = write_held();
      if (out) out = place_now();
    });
    co_await std::move(placing);
    co_return out;
  }
  Status place_now() {
    // In place: cut to length and closed, failures bare.
    if (!l_->temp) return landing::place_local(*l_, false);
    // The mode (after the content) and the close fail bare; what is left of the placing is
    // the rename.
    if (l_->fd.get() >= 0 && l_->mode && ::fchmod(l_->fd.get(), *l_->mode) != 0) return fail(sys(errno));
    if (int err = l_->fd.close()) return fail(sys(err));
    auto placed = landing::place_local(*l_, false);
    if (!placed) return fail(placed.error().wrap(fmt::format("не открывается на запись {}", l_->target)));
    return placed;
  }
  asio::awaitable<void> discard() override {
    held_.clear();
    if (!l_) co_return;  // nothing was made
    auto tidying = env_.blocking([&] { discard_now(); });
    co_await std::move(tidying);
  }
  void discard_now() {
    if (l_) landing::discard_local(*l_);
  }
  std::optional<landing::Left> left() const override {
    if (!l_) return std::nullopt;  // nothing was opened
    return landing::left_behind(*l_);
  }

  static Result<landing::Local> open(const std::string& dst, bool fresh, LocalFolders* folders = nullptr,
                                     const std::string& rel = {}) {
    Result<landing::Local> l = fail("");
    if (folders) {
      auto dir = folders->open(std::string(parent_of(rel)));
      if (!dir) return fail(dir.error());  // its own text: the folder's
      l = landing::open_local_in(std::move(*dir), dst, fresh);
    } else {
      l = landing::open_local(dst, fresh);
    }
    if (!l) return fail(l.error().wrap(fmt::format("не открывается на запись {}", dst)));
    return l;
  }

 private:
  Status write_held() {
    if (!l_) {
      auto l = open(dst_, fresh_, folders_, rel_);
      if (!l) return fail(l.error());
      l_ = std::move(*l);
    }
    for (auto& c : held_) QTRY(write_all(l_->fd.get(), c.view().data(), c.size()));
    held_.clear();
    held_bytes_ = 0;
    return {};
  }

  std::string dst_;
  bool fresh_ = false;
  LocalFolders* folders_ = nullptr;
  std::string rel_;
  std::optional<landing::Local> l_;
  std::vector<Chunk> held_;
  std::size_t held_bytes_ = 0;
  const Env& env_;
};

// Writes ahead: up to kUpAhead bytes sent before the oldest must be acknowledged. A
// temporary is closed right behind its last write, in the same round trip. Buffers that
// carried bytes go back to `shelf` once the channel has taken them.
class RemoteSink final : public Sink {
 public:
  RemoteSink(wire::Session& s, landing::Remote l, StopPtr stop, std::shared_ptr<wire::Shelf> shelf)
      : s_(s),
        shelf_(std::move(shelf)),
        handle_(std::move(l.handle)),
        temp_(std::move(l.temp)),
        target_(std::move(l.target)),
        stop_(std::move(stop)),
        mode_(l.mode),
        existed_(l.existed) {}
  ~RemoteSink() override {
    if (!handle_.empty()) s_.close_later(handle_);
  }
  asio::awaitable<Status> put(Chunk chunk) override {
    const std::size_t piece = std::max<std::uint32_t>(s_.write_chunk(), 1024);
    const std::size_t fields = 4 + handle_.size() + 8 + 4;
    if (chunk.size() <= piece && chunk.from >= fields) {
      // The request's fields go into the room in front of the bytes: nothing is copied.
      const std::size_t n = chunk.size();
      const std::size_t at = chunk.from - fields;
      char* p = chunk.buf.data() + at;
      auto be = [&p](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<char>((v >> (8 * i)) & 0xFF);
      };
      be(handle_.size(), 4);
      p = std::copy(handle_.begin(), handle_.end(), p);
      be(offset_, 8);
      be(n, 4);
      queue_.push_back({n, s_.send_from(wire::kWrite, std::move(chunk.buf), at, shelf_)});
      touched_ = true;
      offset_ += n;
      out_ += n;
    } else {
      const std::string_view bytes = chunk.view();
      for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
        auto n = std::min(piece, bytes.size() - pos);
        queue_.push_back(
            {n, s_.send(wire::kWrite, wire::Writer().str(handle_).u64(offset_).str(bytes.substr(pos, n)).take())});
        touched_ = true;
        offset_ += n;
        out_ += n;
      }
    }
    while (out_ > kUpAhead) {
      auto done = co_await take_one();
      if (!done) co_return done;
    }
    co_return Status{};
  }
  void seal() override {
    // In place, the cut must come before the close, and only once every write is in. The
    // mode follows the content (a write clears set-id bits), in the same round trip.
    if (!temp_ || handle_.empty()) return;
    if (mode_) moding_ = s_.send(wire::kFsetstat, wire::Writer().str(handle_).attrs(mode_attrs()).take());
    closing_ = s_.send(wire::kClose, wire::Writer().str(std::exchange(handle_, std::string())).take());
    sealed_ = true;
  }
  asio::awaitable<Status> drain() override {
    while (!queue_.empty()) {
      auto done = co_await take_one();
      if (!done) co_return done;
    }
    co_return Status{};
  }
  asio::awaitable<Status> place() override {
    if (!temp_) {
      // Written in place from the start: what is past the new end goes.
      sftp::Attrs length;
      length.size = offset_;
      touched_ = true;
      auto cut = co_await sftp::fsetstat(s_, handle_, length, stop_);
      if (!cut) co_return cut;
      // Set-id bits the write cleared come back where the server lets us (their owner).
      if (mode_) (void)co_await sftp::fsetstat(s_, handle_, mode_attrs(), stop_);
    }
    Status closed;
    if (sealed_) {
      sealed_ = false;
      if (mode_) {
        auto r = co_await moding_.reply(stop_);
        Status moded = r ? wire::expect_ok(*r) : Status(std::unexpected(r.error()));
        if (!moded) co_return moded;
      }
      auto r = co_await closing_.reply(stop_);
      closed = r ? wire::expect_ok(*r) : Status(std::unexpected(r.error()));
    } else {
      if (temp_ && mode_) {
        auto moded = co_await sftp::fsetstat(s_, handle_, mode_attrs(), stop_);
        if (!moded) co_return moded;
      }
      std::string handle = std::exchange(handle_, std::string());
      closed = co_await sftp::close(s_, handle, stop_);
    }
    if (!closed || !temp_) co_return closed;
    auto placed = co_await sftp::replace(s_, *temp_, target_, stop_);
    if (!placed) co_return fail(placed.error().wrap(fmt::format("не открывается на запись {}", target_)));
    landing::release_temp(*std::exchange(temp_, std::nullopt));
    co_return Status{};
  }
  asio::awaitable<void> discard() override {
    queue_.clear();
    std::string handle = std::exchange(handle_, std::string());
    if (!temp_) {
      // Written in place: the file keeps what it got; only the handle goes.
      if (!handle.empty()) s_.close_later(handle);
      co_return;
    }
    // A sealed temporary's close is out already; the removal follows it.
    co_await sftp::discard(s_, handle, *temp_, kTidyPatience);
    landing::release_temp(*std::exchange(temp_, std::nullopt));
  }
  std::optional<landing::Left> left() const override {
    landing::Remote l;
    l.temp = temp_;
    l.existed = existed_;
    return landing::left_behind(l, touched_);
  }

 private:
  asio::awaitable<Status> take_one() {
    auto [size, reply] = std::move(queue_.front());
    queue_.pop_front();
    out_ -= size;
    auto r = co_await reply.reply(stop_);
    QCO_CHECK(r);
    auto ok = wire::expect_ok(*r);
    if (!ok) co_return ok;
    taken_ += size;
    co_return Status{};
  }

  wire::Session& s_;
  std::shared_ptr<wire::Shelf> shelf_;
  std::string handle_;
  std::optional<std::string> temp_;
  std::string target_;
  StopPtr stop_;
  std::deque<std::pair<std::size_t, wire::InFlight>> queue_;
  std::uint64_t offset_ = 0;
  std::uint64_t out_ = 0;
  sftp::Attrs mode_attrs() const {
    sftp::Attrs bits;
    bits.permissions = *mode_;
    return bits;
  }

  std::optional<std::uint32_t> mode_;
  bool existed_ = false;
  bool touched_ = false;  // a write (or, in place, the cut) went out
  wire::InFlight moding_;
  wire::InFlight closing_;
  bool sealed_ = false;
};

// ---- one copy -------------------------------------------------------------------------

class Copy {
 public:
  Copy(End from, End to, std::string id, Env env, std::uint64_t total)
      : from_(std::move(from)),
        to_(std::move(to)),
        env_(std::move(env)),
        stop_(env_.cancel ? env_.cancel->stop() : nullptr),
        progress_(std::move(id), total, env_.progress, env_.now) {}

  Progress& progress() { return progress_; }
  bool cancelled() const { return env_.cancel && env_.cancel->cancelled(); }

  // The destination itself is made with every missing parent and may be reached through
  // links (the person chose it); a folder of the plan below it that exists as a symbolic
  // link is refused, so nothing is written outside the destination. True when the folder
  // was made now; below a folder made now (`parent_made`) nothing can be in the way, so
  // nothing is looked at first.
  asio::awaitable<Result<bool>> ensure_dir(const std::string& path, bool planned, bool parent_made = false) {
    const auto link = [&] { return fail(Error(kFolderIsLink).wrap(fmt::format("не создаётся каталог {}", path))); };
    if (!to_.remote) {
      // Only the destination itself: the plan's folders are made in their open parents.
      Result<bool> out = false;
      auto making = env_.blocking([&] {
        struct stat st{};
        const bool there = ::stat(path.c_str(), &st) == 0;
        if (auto made = local::mkdir(path); !made)
          out = std::unexpected(made.error());
        else
          out = !there;
      });
      co_await std::move(making);
      co_return out;
    }
    auto& s = to_.remote->session();
    if (!parent_made) {
      Result<sftp::Attrs> there = fail("");
      if (planned)
        there = co_await sftp::lstat(s, path, stop_);
      else
        there = co_await sftp::stat(s, path, stop_);
      if (there && there->permissions && (*there->permissions & 0xF000u) == 0xA000u) co_return link();
      if (there) co_return false;
    }
    auto made = co_await sftp::mkdir(s, path, stop_);
    if (!made) co_return fail(made.error().wrap(fmt::format("не создаётся каталог {}", path)));
    co_return true;
  }

  // Refuses a copy whose destination is its source: the same file on this machine, or the
  // same canonical path on the same connection.
  asio::awaitable<Status> refuse_self() {
    const auto refusal = [&] { return fail(fmt::format("нельзя копировать {} в самого себя", from_.path)); };
    if (!from_.remote && !to_.remote) {
      bool same = false;
      auto looking = env_.blocking([&] {
        struct stat a{}, b{};
        same = ::stat(from_.path.c_str(), &a) == 0 && ::stat(to_.path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
      });
      co_await std::move(looking);
      if (same) co_return refusal();
    } else if (from_.remote && to_.remote && from_.remote->client() == to_.remote->client()) {
      auto a = co_await sftp::realpath(from_.remote->session(), from_.path, stop_);
      if (!a) co_return Status{};
      auto b = co_await sftp::realpath(to_.remote->session(), to_.path, stop_);
      if (b && *a == *b) co_return refusal();
    }
    co_return Status{};
  }

  // `fresh`: the file's folder was made by this copy, so nothing is there to follow or
  // keep; `size_hint`: its size as planned.
  asio::awaitable<Status> copy_file(const std::string& rel, std::uint64_t size_hint, bool fresh) {
    const std::string src = join(from_, rel);
    const std::string dst = join(to_, rel);
    if (!from_.remote && !to_.remote) co_return co_await local_to_local(rel, src, dst);

    std::unique_ptr<Source> source;
    if (from_.remote) {
      auto& s = from_.remote->session();
      const wire::Attrs none;
      auto handle = co_await sftp::open(s, src, wire::kFxfRead, none, stop_);
      if (!handle) co_return fail(handle.error().wrap(fmt::format("не открывается на чтение {}", src)));
      source = std::make_unique<RemoteSource>(s, std::move(*handle), size_hint, stop_);
    } else {
      auto local = std::make_unique<LocalSource>(env_, to_.remote ? to_.remote->session().write_chunk() : kChunk,
                                                 to_.remote ? shelf() : nullptr);
      Status opened;
      auto opening = env_.blocking([&] { opened = local->open_now(src); });
      co_await std::move(opening);
      if (!opened) co_return opened;
      source = std::move(local);
    }

    std::unique_ptr<Sink> sink;
    if (to_.remote) {
      auto made = co_await open_remote_sink(dst, fresh);
      QCO_CHECK(made);
      sink = std::move(*made);
    } else {
      sink = std::make_unique<LocalSink>(dst, fresh, env_, folders_ ? &*folders_ : nullptr, rel);
    }

    auto pumped = co_await pump(*source, *sink);
    if (pumped) pumped = co_await source->finish();
    if (pumped) pumped = co_await sink->place();
    if (!pumped) {
      const auto left = sink->left();
      co_await sink->discard();
      co_return told_left(pumped.error(), left, dst);
    }
    co_return Status{};
  }

  // After planning: refuse a copy onto itself, make the folders, copy the files. Files
  // whose folder this copy made (or that land on this disk, each on its own) go several at
  // once, so the requests of one wait out the round trips of another; the others one at a
  // time, as they share the look of the folder they go into.
  asio::awaitable<Status> run(const Plan& plan) {
    auto self = co_await refuse_self();
    if (!self) co_return self;
    tree_ = plan.is_dir;
    if (plan.is_dir) {
      // (Two statements: GCC 12 mishandles a co_await in each arm of a conditional.)
      Status made;
      if (to_.remote)
        made = co_await make_folders(plan);
      else
        made = co_await make_local_folders(plan);
      if (!made) co_return made;
    }
    progress_.start();
    wake_.emplace(co_await asio::this_coro::executor);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
      const std::string& rel = plan.files[i];
      const std::uint64_t size = i < plan.sizes.size() ? plan.sizes[i] : 0;
      const bool fresh = plan.is_dir && made_.contains(std::string(parent_of(rel)));
      const bool together = (from_.remote || to_.remote) && (fresh || !to_.remote);
      const std::uint64_t weight = std::min<std::uint64_t>(size, to_.remote ? kUpAhead : kAhead) + kChunk;
      for (;;) {
        if (failed_ || cancelled()) break;
        if (running_ == 0) break;
        if (together && running_ < kFilesAhead && ahead_ + weight <= kBytesAhead) break;
        co_await wait_for_one();
      }
      if (failed_ || cancelled()) break;
      start_file(rel, size, fresh, weight);
    }
    while (running_ > 0) co_await wait_for_one();
    if (failed_) co_return fail(*failed_);
    if (cancelled()) co_return fail(kCancelled);
    progress_.report(std::nullopt, true);
    co_return Status{};
  }

 private:
  // A failed file: what it left of an old one goes between its name and the cause.
  static Status told_left(const Error& cause, std::optional<landing::Left> left, const std::string& dst) {
    if (!left) return fail(cause);
    Error told = cause.wrap(landing::text_of(*left)).wrap(fmt::format("не записывается {}", dst));
    if (*left == landing::Left::PartlyWritten) told = with_code(told, partly_code());
    return fail(std::move(told));
  }

  // The destination (made with its parents, reached through links), then the folders of
  // the plan in order, parents first, each made in its open parent: one job on the pool.
  asio::awaitable<Status> make_local_folders(const Plan& plan) {
    auto made = co_await ensure_dir(to_.path, false);
    QCO_CHECK(made);
    if (*made) made_.insert("");
    Status out;
    std::vector<std::string> made_now;
    auto making = env_.blocking([&] {
      auto top = landing::open_folder(to_.path);
      if (!top) return void(out = fail(top.error().wrap(fmt::format("не создаётся каталог {}", to_.path))));
      folders_.emplace(to_.path, std::move(*top));
      for (const auto& rel : plan.dirs) {
        if (cancelled()) return void(out = fail(kCancelled));
        auto one = folders_->make(rel);
        if (!one) return void(out = fail(one.error()));
        if (*one) made_now.push_back(rel);
      }
    });
    co_await std::move(making);
    for (auto& rel : made_now) made_.insert(std::move(rel));
    co_return out;
  }

  // The destination, then the folders of the plan in order (parents first). Below a folder
  // made now the folders are asked for together: the server makes them in the order asked.
  asio::awaitable<Status> make_folders(const Plan& plan) {
    auto made = co_await ensure_dir(to_.path, false);
    QCO_CHECK(made);
    if (*made) made_.insert("");
    std::deque<std::pair<std::string, wire::InFlight>> asked;
    auto settle = [&](std::size_t keep) -> asio::awaitable<Status> {
      while (asked.size() > keep) {
        auto [path, reply] = std::move(asked.front());
        asked.pop_front();
        auto r = co_await reply.reply(stop_);
        Status ok = r ? wire::expect_ok(*r) : Status(std::unexpected(r.error()));
        if (!ok) co_return fail(ok.error().wrap(fmt::format("не создаётся каталог {}", path)));
      }
      co_return Status{};
    };
    for (const auto& rel : plan.dirs) {
      if (cancelled()) co_return fail(kCancelled);
      const std::string path = join(to_, rel);
      const bool parent_made = made_.contains(std::string(parent_of(rel)));
      if (parent_made && to_.remote) {
        asked.emplace_back(path, to_.remote->session().send(wire::kMkdir, wire::Writer().str(path).attrs(wire::Attrs{}).take()));
        made_.insert(rel);
        auto settled = co_await settle(kFoldersAhead);
        if (!settled) co_return settled;
        continue;
      }
      auto settled = co_await settle(0);
      if (!settled) co_return settled;
      auto one = co_await ensure_dir(path, true, parent_made);
      QCO_CHECK(one);
      if (*one) made_.insert(rel);
    }
    co_return co_await settle(0);
  }

  void start_file(const std::string& rel, std::uint64_t size, bool fresh, std::uint64_t weight) {
    ++running_;
    ahead_ += weight;
    current_ = name_text(display_name(from_.path, rel));  // as the page names it
    progress_.report(current_, true);
    auto ex = wake_->get_executor();
    asio::co_spawn(ex, copy_file(rel, size, fresh),
                   asio::bind_executor(ex, [this, weight](std::exception_ptr e, Status done) {
                     --running_;
                     ahead_ -= weight;
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                         done = fail(x.what());
                       }
                     }
                     // A file left half-written is told rather than the failure it stopped on.
                     if (!done && (!failed_ || (partly(done.error()) && !partly(*failed_)))) failed_ = done.error();
                     wake_->cancel();
                   }));
  }

  asio::awaitable<void> wait_for_one() {
    wake_->expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<Status> pump(Source& source, Sink& sink) {
    std::uint64_t counted = 0;
    auto count = [&] {
      progress_.add(sink.taken() - counted);
      counted = sink.taken();
    };
    for (;;) {
      if (cancelled()) co_return fail(kCancelled);
      if (failed_) co_return fail(*failed_);  // another file failed: this one stops too
      auto bytes = co_await source.next();
      QCO_CHECK(bytes);
      if (bytes->empty()) break;
      auto put = co_await sink.put(std::move(*bytes));
      if (!put) co_return put;
      count();
      progress_.report(current_, false);
    }
    sink.seal();
    auto drained = co_await sink.drain();
    count();
    co_return drained;
  }

  asio::awaitable<Result<std::unique_ptr<Sink>>> open_remote_sink(const std::string& dst, bool fresh) {
    auto& s = to_.remote->session();
    Result<landing::Remote> l = fail("");
    if (fresh)
      l = co_await landing::open_remote_fresh(s, dst, stop_);
    else
      l = co_await landing::open_remote(s, dst, look_, stop_, !tree_);
    if (!l) co_return fail(l.error().wrap(fmt::format("не открывается на запись {}", dst)));
    co_return std::make_unique<RemoteSink>(s, std::move(*l), stop_, from_.remote ? nullptr : shelf());
  }

  // Both ends on this disk: one job on the blocking pool for the whole file, the kernel
  // moving the bytes where it can.
  asio::awaitable<Status> local_to_local(const std::string& rel, const std::string& src, const std::string& dst) {
    Status out;
    auto copying = env_.blocking([&] {
      auto in = open_local_source(src);
      if (!in) return void(out = std::unexpected(in.error()));
      // A file whose destination is the file itself would be written in place while read:
      // a hard link to it in the destination, or (for a file named alone, whose links are
      // followed) a link leading to it. A tree's file replaces a link at its name.
      struct stat a{}, b{};
      bool same = false;
      if (::fstat(in->get(), &a) == 0) {
        if (folders_) {
          auto dir = folders_->open(std::string(parent_of(rel)));
          same = dir && ::fstatat((*dir)->get(), std::string(base_of(dst)).c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0;
        } else {
          same = ::stat(dst.c_str(), &b) == 0;
        }
        same = same && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      }
      if (same) return void(out = fail(fmt::format("нельзя копировать {} в самого себя", src)));
      auto l = LocalSink::open(dst, false, folders_ ? &*folders_ : nullptr, rel);
      if (!l) return void(out = std::unexpected(l.error()));
      LocalSink sink(std::move(*l), env_);
      out = local_pump(in->get(), sink);
      if (out) out = close_checked(*in);
      if (out) out = sink.place_now();
      if (!out) {
        out = told_left(out.error(), sink.left(), dst);
        sink.discard_now();
      }
    });
    co_await std::move(copying);
    co_return out;
  }

  Status local_pump(int in, LocalSink& sink) {
    bool kernel = true;
    std::string buf;
    for (;;) {
      if (cancelled()) return fail(kCancelled);
      ssize_t n = -1;
      if (kernel) {
        n = ::copy_file_range(in, nullptr, sink.fd(), nullptr, kChunk, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          kernel = false;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(sys(errno));
      } else {
        if (buf.empty()) buf.resize(kChunk);
        n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(sys(errno));
        if (n > 0) QTRY(write_all(sink.fd(), buf.data(), static_cast<std::size_t>(n)));
      }
      if (n == 0) return {};
      sink.count(static_cast<std::uint64_t>(n));
      progress_.add(static_cast<std::uint64_t>(n));
      progress_.report(current_, false);
    }
  }

  // The buffers an upload reads into, shared by its files: as many as one file has on its
  // way, so a large file reads into the same few again and again.
  const std::shared_ptr<wire::Shelf>& shelf() {
    if (!shelf_) {
      const std::size_t piece = std::max<std::uint32_t>(to_.remote->session().write_chunk(), 1024);
      shelf_ = std::make_shared<wire::Shelf>((kUpAhead + kHold) / piece + 4);
    }
    return shelf_;
  }

  End from_;
  End to_;
  Env env_;
  StopPtr stop_;
  std::shared_ptr<wire::Shelf> shelf_;  // made by the first file that uploads
  Progress progress_;
  landing::FolderLook look_;  // of the remote folder files go into now
  std::optional<LocalFolders> folders_;  // of a tree on this disk, once made
  bool tree_ = false;                    // files of a tree are written at their own names
  std::unordered_set<std::string> made_;  // folders of the plan this copy made ("" the destination)
  // The files under way; all of it is touched on the copy's strand only.
  std::optional<asio::steady_timer> wake_;
  std::size_t running_ = 0;
  std::uint64_t ahead_ = 0;
  std::optional<Error> failed_;  // the first file that failed
  std::string current_;          // the file started last, which progress names
};

asio::awaitable<Result<Plan>> make_plan(const End& from, const Env& env, const StopPtr& stop) {
  if (from.remote) co_return co_await plan_remote(from.remote->session(), from.path, stop, env.limits);
  Result<Plan> plan = fail("");
  auto planning = env.blocking([&] { plan = plan_local(from.path, env.limits, stop); });
  co_await std::move(planning);
  co_return plan;
}

asio::awaitable<Status> run(End from, End to, std::string transfer_id, Env env) {
  const StopPtr stop = env.cancel ? env.cancel->stop() : nullptr;
  auto plan = co_await make_plan(from, env, stop);
  QCO_CHECK(plan);
  if (env.cancel && !env.cancel->begin_copying()) co_return fail(kCancelled);
  Copy copy(std::move(from), std::move(to), std::move(transfer_id), env, plan->total);
  // The copy and the files it runs at once share one strand: their state needs no lock,
  // and progress is sent from one thread at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await task::on(strand, copy.run(*plan));
}

}  // namespace

asio::awaitable<Status> copy(End from, End to, std::string transfer_id, Env env) {
  auto done = co_await run(std::move(from), std::move(to), std::move(transfer_id), env);
  // A cancel is told as such, unless it cut a file written in place short.
  if (!done && env.cancel && env.cancel->cancelled() && !partly(done.error())) co_return fail(kCancelled);
  co_return done;
}

}  // namespace quorl::files::transfer
