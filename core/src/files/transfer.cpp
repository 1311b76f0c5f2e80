#include "files/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "files/entries.hpp"
#include "files/landing.hpp"
#include "files/local.hpp"
#include "files/transfer_plan.hpp"
#include "files/transfer_sftp.hpp"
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
constexpr std::size_t kMinDepth = 4;

Error sys(int err) { return Error(util::errno_text(err)); }

// The close whose failure counts: a file is only complete once it is closed.
Status close_checked(Fd& fd) {
  if (int err = fd.close()) return fail(sys(err));
  return {};
}

std::string join(const End& end, std::string_view rel) {
  return end.remote ? join_rel(end.path, rel) : local_path(end.path, rel);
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

class Source {
 public:
  virtual ~Source() = default;
  // The next bytes; empty at the end.
  virtual asio::awaitable<Result<std::string>> next() = 0;
  // After the end: the file is let go (a refusal counts).
  virtual asio::awaitable<Status> finish() = 0;
};

class LocalSource final : public Source {
 public:
  LocalSource(Fd fd, const Env& env) : fd_(std::move(fd)), env_(env) {}
  asio::awaitable<Result<std::string>> next() override {
    Result<std::string> out{std::string()};
    auto reading = env_.blocking([&] {
      std::string buf(kChunk, '\0');
      for (;;) {
        ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          out = fail(sys(errno));
          return;
        }
        buf.resize(static_cast<std::size_t>(n));
        out = std::move(buf);
        return;
      }
    });
    co_await std::move(reading);
    co_return out;
  }
  asio::awaitable<Status> finish() override {
    Status out;
    auto closing = env_.blocking([&] { out = close_checked(fd_); });
    co_await std::move(closing);
    co_return out;
  }

 private:
  Fd fd_;
  const Env& env_;
};

// Reads ahead: up to kAhead bytes asked for at once, replies taken in offset order.
class RemoteSource final : public Source {
 public:
  RemoteSource(wire::Session& s, std::string handle, StopPtr stop)
      : s_(s), handle_(std::move(handle)), stop_(std::move(stop)) {
    piece_ = std::max<std::uint32_t>(s_.read_chunk(), 1024);
    depth_ = std::max<std::size_t>(kMinDepth, kAhead / piece_);
  }
  ~RemoteSource() override {
    if (!handle_.empty()) s_.close_later(handle_);
  }
  asio::awaitable<Result<std::string>> next() override {
    for (;;) {
      while (!eof_ && queue_.size() < depth_) {
        queue_.push_back(ask(next_, piece_));
        next_ += piece_;
      }
      if (queue_.empty()) co_return std::string();
      Piece piece = std::move(queue_.front());
      queue_.pop_front();
      auto r = co_await piece.reply.reply(stop_);
      if (!r) co_return std::unexpected(r.error());
      auto data = wire::expect_data(*r);
      if (!data) co_return std::unexpected(data.error());
      if (!*data || (*data)->empty()) {
        // The end of the file: whatever is still out lies past it.
        eof_ = true;
        queue_.clear();
        continue;
      }
      if ((*data)->size() > piece.length) co_return std::unexpected(wire::malformed());
      if ((*data)->size() < piece.length) {
        // A short read: the rest of this piece is asked for again, ahead of the others.
        auto got = static_cast<std::uint32_t>((*data)->size());
        queue_.push_front(ask(piece.offset + got, piece.length - got));
      }
      co_return std::move(**data);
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

  wire::Session& s_;
  std::string handle_;
  StopPtr stop_;
  std::uint32_t piece_ = 0;
  std::size_t depth_ = 0;
  std::deque<Piece> queue_;
  std::uint64_t next_ = 0;
  bool eof_ = false;
};

// ---- sinks: the temporary file beside the destination ---------------------------------

class Sink {
 public:
  virtual ~Sink() = default;
  virtual asio::awaitable<Status> put(std::string bytes) = 0;
  // Everything written and acknowledged.
  virtual asio::awaitable<Status> drain() = 0;
  // Bytes the destination has taken so far.
  std::uint64_t taken() const { return taken_; }
  // Complete: the old permission bits, the close, the rename into place.
  virtual asio::awaitable<Status> place() = 0;
  // Failed or cancelled: the temporary file goes.
  virtual asio::awaitable<void> discard() = 0;

 protected:
  std::uint64_t taken_ = 0;
};

class LocalSink final : public Sink {
 public:
  LocalSink(landing::Local l, const Env& env) : l_(std::move(l)), env_(env) {}
  int fd() const { return l_.fd.get(); }
  void count(std::uint64_t n) { taken_ += n; }
  asio::awaitable<Status> put(std::string bytes) override {
    Status out;
    auto writing = env_.blocking([&] { out = write_all(l_.fd.get(), bytes.data(), bytes.size()); });
    co_await std::move(writing);
    if (out) taken_ += bytes.size();
    co_return out;
  }
  asio::awaitable<Status> drain() override { co_return Status{}; }
  asio::awaitable<Status> place() override {
    Status out;
    auto placing = env_.blocking([&] { out = place_now(); });
    co_await std::move(placing);
    co_return out;
  }
  Status place_now() {
    // In place: cut to length and closed, failures bare.
    if (!l_.temp) return landing::place_local(l_, false);
    // The close's failure is bare; what is left of the placing is the rename.
    if (int err = l_.fd.close()) return fail(sys(err));
    auto placed = landing::place_local(l_, false);
    if (!placed) return fail(placed.error().wrap(fmt::format("не открывается на запись {}", l_.target)));
    return placed;
  }
  asio::awaitable<void> discard() override {
    auto tidying = env_.blocking([&] { discard_now(); });
    co_await std::move(tidying);
  }
  void discard_now() { landing::discard_local(l_); }

 private:
  landing::Local l_;
  const Env& env_;
};

// Writes ahead: up to kAhead bytes sent before the oldest must be acknowledged.
class RemoteSink final : public Sink {
 public:
  RemoteSink(wire::Session& s, landing::Remote l, StopPtr stop)
      : s_(s), handle_(std::move(l.handle)), temp_(std::move(l.temp)), target_(std::move(l.target)), stop_(std::move(stop)) {}
  ~RemoteSink() override {
    if (!handle_.empty()) s_.close_later(handle_);
  }
  asio::awaitable<Status> put(std::string bytes) override {
    const std::size_t piece = std::max<std::uint32_t>(s_.write_chunk(), 1024);
    for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
      auto n = std::min(piece, bytes.size() - pos);
      queue_.push_back(
          {n, s_.send(wire::kWrite, wire::Writer().str(handle_).u64(offset_).str(std::string_view(bytes).substr(pos, n)).take())});
      offset_ += n;
      out_ += n;
    }
    while (out_ > kAhead) {
      auto done = co_await take_one();
      if (!done) co_return done;
    }
    co_return Status{};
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
      auto cut = co_await sftp::fsetstat(s_, handle_, length, stop_);
      if (!cut) co_return cut;
    }
    std::string handle = std::exchange(handle_, std::string());
    auto closed = co_await sftp::close(s_, handle, stop_);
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
    co_await sftp::discard(s_, handle, *temp_, kTidyPatience);
    landing::release_temp(*std::exchange(temp_, std::nullopt));
  }

 private:
  asio::awaitable<Status> take_one() {
    auto [size, reply] = std::move(queue_.front());
    queue_.pop_front();
    out_ -= size;
    auto r = co_await reply.reply(stop_);
    if (!r) co_return std::unexpected(r.error());
    auto ok = wire::expect_ok(*r);
    if (!ok) co_return ok;
    taken_ += size;
    co_return Status{};
  }

  wire::Session& s_;
  std::string handle_;
  std::optional<std::string> temp_;
  std::string target_;
  StopPtr stop_;
  std::deque<std::pair<std::size_t, wire::InFlight>> queue_;
  std::uint64_t offset_ = 0;
  std::uint64_t out_ = 0;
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
  // link is refused, so nothing is written outside the destination.
  asio::awaitable<Status> ensure_dir(const std::string& path, bool planned) {
    const auto link = [&] { return fail(Error(kFolderIsLink).wrap(fmt::format("не создаётся каталог {}", path))); };
    if (!to_.remote) {
      Status out;
      auto making = env_.blocking([&] {
        struct stat st{};
        if (planned && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          out = link();
        else
          out = local::mkdir(path);
      });
      co_await std::move(making);
      co_return out;
    }
    auto& s = to_.remote->session();
    Result<sftp::Attrs> there = fail("");
    if (planned)
      there = co_await sftp::lstat(s, path, stop_);
    else
      there = co_await sftp::stat(s, path, stop_);
    if (there && there->permissions && (*there->permissions & 0xF000u) == 0xA000u) co_return link();
    if (there) co_return Status{};
    auto made = co_await sftp::mkdir(s, path, stop_);
    if (!made) co_return fail(made.error().wrap(fmt::format("не создаётся каталог {}", path)));
    co_return Status{};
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

  asio::awaitable<Status> copy_file(const std::string& rel, const std::string& shown) {
    const std::string src = join(from_, rel);
    const std::string dst = join(to_, rel);
    if (!from_.remote && !to_.remote) co_return co_await local_to_local(src, dst, shown);

    std::unique_ptr<Source> source;
    if (from_.remote) {
      auto& s = from_.remote->session();
      const wire::Attrs none;
      auto handle = co_await sftp::open(s, src, wire::kFxfRead, none, stop_);
      if (!handle) co_return fail(handle.error().wrap(fmt::format("не открывается на чтение {}", src)));
      source = std::make_unique<RemoteSource>(s, std::move(*handle), stop_);
    } else {
      Result<Fd> fd = fail("");
      auto opening = env_.blocking([&] { fd = open_local_source(src); });
      co_await std::move(opening);
      if (!fd) co_return std::unexpected(fd.error());
      source = std::make_unique<LocalSource>(std::move(*fd), env_);
    }

    std::unique_ptr<Sink> sink;
    if (to_.remote) {
      auto made = co_await open_remote_sink(dst);
      if (!made) co_return std::unexpected(made.error());
      sink = std::move(*made);
    } else {
      Result<std::unique_ptr<LocalSink>> made = fail("");
      auto opening = env_.blocking([&] { made = open_local_sink(dst); });
      co_await std::move(opening);
      if (!made) co_return std::unexpected(made.error());
      sink = std::move(*made);
    }

    auto pumped = co_await pump(*source, *sink, shown);
    if (pumped) pumped = co_await source->finish();
    if (pumped) pumped = co_await sink->place();
    if (!pumped) {
      co_await sink->discard();
      co_return pumped;
    }
    co_return Status{};
  }

  // After planning: refuse a copy onto itself, make the folders, copy the files in order.
  asio::awaitable<Status> run(const Plan& plan) {
    auto self = co_await refuse_self();
    if (!self) co_return self;
    if (plan.is_dir) {
      auto made = co_await ensure_dir(to_.path, false);
      if (!made) co_return made;
      for (const auto& rel : plan.dirs) {
        if (cancelled()) co_return fail(kCancelled);
        const std::string path = join(to_, rel);
        made = co_await ensure_dir(path, true);
        if (!made) co_return made;
      }
    }
    progress_.start();
    for (const auto& rel : plan.files) {
      if (cancelled()) co_return fail(kCancelled);
      const std::string shown = name_text(display_name(from_.path, rel));  // as the page names it
      progress_.report(shown, true);
      auto copied = co_await copy_file(rel, shown);
      if (!copied) co_return copied;
    }
    progress_.report(std::nullopt, true);
    co_return Status{};
  }

 private:
  asio::awaitable<Status> pump(Source& source, Sink& sink, const std::string& shown) {
    std::uint64_t counted = 0;
    auto count = [&] {
      progress_.add(sink.taken() - counted);
      counted = sink.taken();
    };
    for (;;) {
      if (cancelled()) co_return fail(kCancelled);
      auto bytes = co_await source.next();
      if (!bytes) co_return std::unexpected(bytes.error());
      if (bytes->empty()) break;
      auto put = co_await sink.put(std::move(*bytes));
      if (!put) co_return put;
      count();
      progress_.report(shown, false);
    }
    auto drained = co_await sink.drain();
    count();
    co_return drained;
  }

  // Only regular files are read: a pipe or a device in a tree would block a pool thread
  // for good or never end (a pipe is opened without waiting for a writer, then refused).
  static Result<Fd> open_local_source(const std::string& src) {
    Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(sys(errno).wrap(fmt::format("не открывается на чтение {}", src)));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(sys(errno).wrap(fmt::format("не открывается на чтение {}", src)));
    if (S_ISDIR(st.st_mode)) return fail(sys(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(not_regular(src));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  }

  static Result<std::unique_ptr<LocalSink>> open_local_sink(const std::string& dst, const Env& env) {
    auto l = landing::open_local(dst);
    if (!l) return fail(l.error().wrap(fmt::format("не открывается на запись {}", dst)));
    return std::make_unique<LocalSink>(std::move(*l), env);
  }
  Result<std::unique_ptr<LocalSink>> open_local_sink(const std::string& dst) { return open_local_sink(dst, env_); }

  asio::awaitable<Result<std::unique_ptr<Sink>>> open_remote_sink(const std::string& dst) {
    auto& s = to_.remote->session();
    auto l = co_await landing::open_remote(s, dst, look_, stop_);
    if (!l) co_return fail(l.error().wrap(fmt::format("не открывается на запись {}", dst)));
    co_return std::make_unique<RemoteSink>(s, std::move(*l), stop_);
  }

  // Both ends on this disk: one job on the blocking pool for the whole file, the kernel
  // moving the bytes where it can.
  asio::awaitable<Status> local_to_local(const std::string& src, const std::string& dst, const std::string& shown) {
    Status out;
    auto copying = env_.blocking([&] {
      auto in = open_local_source(src);
      if (!in) return void(out = std::unexpected(in.error()));
      // A file of the tree whose destination is the file itself (a hard link to it, or a
      // link leading to it, in the destination) would be written in place while read.
      struct stat a{}, b{};
      if (::fstat(in->get(), &a) == 0 && ::stat(dst.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return void(out = fail(fmt::format("нельзя копировать {} в самого себя", src)));
      auto sink = open_local_sink(dst);
      if (!sink) return void(out = std::unexpected(sink.error()));
      out = local_pump(in->get(), **sink, shown);
      if (out) out = close_checked(*in);
      if (out) out = (*sink)->place_now();
      if (!out) (*sink)->discard_now();
    });
    co_await std::move(copying);
    co_return out;
  }

  Status local_pump(int in, LocalSink& sink, const std::string& shown) {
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
      progress_.report(shown, false);
    }
  }

  End from_;
  End to_;
  Env env_;
  StopPtr stop_;
  Progress progress_;
  landing::FolderLook look_;  // of the remote folder files go into now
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
  if (!plan) co_return std::unexpected(plan.error());
  if (env.cancel && !env.cancel->begin_copying()) co_return fail(kCancelled);
  Copy copy(std::move(from), std::move(to), std::move(transfer_id), env, plan->total);
  co_return co_await copy.run(*plan);
}

}  // namespace

asio::awaitable<Status> copy(End from, End to, std::string transfer_id, Env env) {
  auto done = co_await run(std::move(from), std::move(to), std::move(transfer_id), env);
  if (!done && env.cancel && env.cancel->cancelled()) co_return fail(kCancelled);
  co_return done;
}

}  // namespace quorl::files::transfer
