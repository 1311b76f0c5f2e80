#include "ssh/sftp.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ssh/actor_call.hpp"
#include "ssh/session_actor.hpp"
#include "util/log.hpp"

namespace quorl::ssh::sftp {

namespace asio = boost::asio;
using detail::Actor;
using detail::Clock;
using detail::Deliver;

namespace {

constexpr const char* kLog = "quorl_core::sftp";
// The largest packet taken from a server: OpenSSH sends at most 256 KiB; a length beyond
// this is a broken or hostile peer, not a reason to allocate.
constexpr std::uint32_t kMaxPacket = 4u * 1024 * 1024;
// Bytes handed to the channel per write call: one whole write request of the largest size
// a server takes (libssh cuts it into packets itself); smaller calls cost an upload about
// a fifth of its rate in calls and flushes.
constexpr std::size_t kWritePiece = 256 * 1024;
// Requests of one read or write that are out at the same time.
constexpr std::size_t kDepth = 16;
constexpr std::uint32_t kMaxChunk = 256 * 1024;
// The bytes the server may send ahead on the channel. libssh keeps a channel's window
// between 0.64 and 1.28 MB, which over a 20 ms round trip caps reading at about 40 MB/s;
// the window is topped up to this (OpenSSH's own client allows 2 MB) each time an eighth
// of it has come in.
constexpr std::uint32_t kWindow = 4u * 1024 * 1024;
constexpr std::uint32_t kMinChunk = 1024;
// Replies and requests from this size on are moved whole rather than copied into a buffer.
constexpr std::uint32_t kLarge = 16 * 1024;

std::uint32_t be32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

long long seconds_of(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// ---- one request's reply --------------------------------------------------------------

struct InFlight::State {
  std::mutex mu;
  bool delivered = false;
  std::optional<Result<Reply>> value;
  std::move_only_function<void(Result<Reply>)> waiter;

  // Any thread; the first answer counts (the server's reply, or a stop raised first).
  void deliver(Result<Reply> r) {
    std::unique_lock lock(mu);
    if (delivered) return;
    delivered = true;
    if (waiter) {
      auto w = std::move(waiter);
      waiter = nullptr;
      lock.unlock();
      w(std::move(r));
      return;
    }
    value = std::move(r);
  }
};

asio::awaitable<Result<Reply>> InFlight::reply() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<Reply>)>(
      [st = state_](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::unique_lock lock(st->mu);
        if (st->value) {
          Result<Reply> v = std::move(*st->value);
          st->value.reset();
          lock.unlock();
          auto ex = work.get_executor();
          asio::post(ex, [h = std::move(handler), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
          return;
        }
        st->waiter = [h = std::move(handler), work = std::move(work)](Result<Reply> r) mutable {
          auto ex = work.get_executor();
          asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
          work.reset();
        };
      },
      asio::use_awaitable);
}

asio::awaitable<Result<Reply>> InFlight::reply(std::shared_ptr<task::Stop> stop) {
  if (!stop) co_return co_await reply();
  // Kept until the reply is in: a stop raised meanwhile delivers its reason instead.
  auto watching = stop->watch([st = state_](const Error& why) { st->deliver(std::unexpected(why)); });
  co_return co_await reply();
}

// ---- the connection thread's side -----------------------------------------------------

// Everything here runs on the connection's thread. The channel callback only takes bytes
// and hands complete replies on; whatever ends the channel happens in `step`, between the
// loop's rounds, never inside a libssh callback.
struct Session::Pipe {
  enum class Stage { Opening, Subsystem, Hello, Ready, Ended };
  Stage stage = Stage::Opening;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  std::string in;  // received bytes that do not yet make a whole packet
  // A large reply (a read's data) being received: its bytes go straight into the body the
  // reply is delivered with, not through `in`, so each byte is copied once on its way in.
  struct Large {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::size_t want = 0;  // the body's full length
    std::string body;
  };
  std::optional<Large> large;
  // Packets to send, each sent from its own string (a request's body is never copied into
  // a second buffer), from `at` on.
  struct Out {
    std::string bytes;
    std::size_t at = 0;
    std::shared_ptr<Shelf> shelf;  // where `bytes` go once sent, if anywhere
  };
  std::deque<Out> out;
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, std::shared_ptr<InFlight::State>> waiting;
  Deliver<Result<Hello>> opened;
  std::optional<Error> broken;  // found by the callback; acted on by the next step
  std::optional<Error> ended;   // why the session is over
  std::chrono::milliseconds idle_limit{};
  Clock::time_point quiet_since{};
  std::uint64_t since_widened = kWindow;  // bytes received since the window was topped up

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* p = static_cast<Pipe*>(user);
    p->since_widened += len;
    if (p->stage == Stage::Ended || is_stderr != 0 || p->broken) return static_cast<int>(len);
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = len;
    if (p->large) {
      auto& l = *p->large;
      const std::size_t take = std::min(left, l.want - l.body.size());
      l.body.append(bytes, take);
      bytes += take;
      left -= take;
      if (l.body.size() == l.want) p->deliver_large();
    }
    if (left > 0) {
      p->in.append(bytes, left);
      p->parse();
    }
    return static_cast<int>(len);
  }

  void deliver(std::uint32_t id, std::uint8_t type, std::string body) {
    auto it = waiting.find(id);
    if (it == waiting.end()) return;  // the answer to a request given up on
    auto st = std::move(it->second);
    waiting.erase(it);
    st->deliver(Reply{type, std::move(body)});
  }

  void deliver_large() {
    Large l = std::move(*large);
    large.reset();
    quiet_since = Clock::now();
    deliver(l.id, l.type, std::move(l.body));
  }

  void parse() {
    std::size_t pos = 0;
    while (!broken && in.size() - pos >= 4) {
      const std::uint32_t len = be32(in, pos);
      if (len == 0 || len > kMaxPacket) {
        broken = malformed();
        break;
      }
      if (in.size() - pos - 4 < len) {
        // A large reply only begun: the rest of it goes straight into its body.
        if (stage == Stage::Ready && len >= kLarge && in.size() - pos >= 9) {
          Large l;
          l.type = static_cast<std::uint8_t>(in[pos + 4]);
          l.id = be32(in, pos + 5);
          l.want = len - 5;
          l.body.reserve(l.want);
          l.body.append(in, pos + 9, std::string::npos);
          large = std::move(l);
          pos = in.size();
        }
        break;
      }
      std::string_view packet(in.data() + pos + 4, len);
      pos += 4 + std::size_t{len};
      quiet_since = Clock::now();
      const auto type = static_cast<std::uint8_t>(packet[0]);
      if (stage == Stage::Hello) {
        auto hello = type == kVersion ? read_hello(packet.substr(1)) : Result<Hello>(std::unexpected(malformed()));
        if (!hello) {
          broken = hello.error();
          break;
        }
        if (hello->version < 3) {
          broken = Error(fmt::format("сервер говорит на версии sftp {}", hello->version));
          break;
        }
        stage = Stage::Ready;
        if (opened) std::exchange(opened, nullptr)(std::move(*hello));
        continue;
      }
      if (stage != Stage::Ready) continue;
      if (len < 5) {
        broken = malformed();
        break;
      }
      deliver(be32(packet, 1), type, std::string(packet.substr(5)));
    }
    if (pos == in.size())
      in.clear();
    else
      in.erase(0, pos);
  }

  void flush(Actor& a) {
    while (ch != nullptr && !out.empty()) {
      Out& front = out.front();
      if (front.at >= front.bytes.size()) {
        if (front.shelf) front.shelf->give(std::move(front.bytes));
        out.pop_front();
        continue;
      }
      auto piece = std::min(kWritePiece, front.bytes.size() - front.at);
      int w = ssh_channel_write(ch, front.bytes.data() + front.at, static_cast<uint32_t>(piece));
      if (w == SSH_ERROR) {
        if (!broken) broken = Error(a.last_error());
        return;
      }
      if (w <= 0) break;  // the server's window is full; go on when it grows
      front.at += static_cast<std::size_t>(w);
    }
  }

  // Frees the channel and fails whoever still waits; a session being set up learns why
  // under the message of the stage it reached.
  void finish(Error why) {
    const Stage was = std::exchange(stage, Stage::Ended);
    if (was == Stage::Ended) return;
    if (ch != nullptr) {
      ssh_remove_channel_callbacks(ch, &cb);
      if (was != Stage::Opening) ssh_channel_close(ch);
      ssh_channel_free(ch);
      ch = nullptr;
    }
    if (opened) {
      Error e = was == Stage::Hello ? why.wrap("не удалось начать sftp-сессию") : why;
      std::exchange(opened, nullptr)(std::unexpected(std::move(e)));
    }
    auto waiters = std::move(waiting);
    waiting.clear();
    for (auto& [id, st] : waiters) st->deliver(std::unexpected(why));
    in.clear();
    large.reset();
    out.clear();
    ended = std::move(why);
  }

  bool step(Actor& a, bool dead) {
    if (stage == Stage::Ended) return true;
    if (dead) {
      finish(Error(a.last_error()));
      return true;
    }
    if (broken) {
      finish(*broken);
      return true;
    }
    if (stage == Stage::Opening) {
      int rc = ssh_channel_open_session(ch);
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) {
        finish(Error(a.last_error()));
        return true;
      }
      stage = Stage::Subsystem;
    }
    if (stage == Stage::Subsystem) {
      int rc = ssh_channel_request_subsystem(ch, "sftp");
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) {
        finish(Error(a.last_error()).wrap("сервер не поддерживает подсистему sftp"));
        return true;
      }
      Writer init;
      init.u32(5).u8(kInit).u32(3);
      out.push_back({init.take(), 0, nullptr});
      stage = Stage::Hello;
      quiet_since = Clock::now();
    }
    flush(a);
    if (broken) {
      finish(*broken);
      return true;
    }
    if (ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) {
      finish(Error("канал sftp закрыт"));
      return true;
    }
    if (stage == Stage::Ready && since_widened >= kWindow / 8) widen();
    if ((stage == Stage::Hello || !waiting.empty()) && Clock::now() - quiet_since >= idle_limit) {
      Error late(fmt::format("сервер sftp не отвечает {} секунд", seconds_of(idle_limit)));
      if (stage == Stage::Hello) {
        finish(late);
        return true;
      }
      QLOG_WARN(kLog, "{}: {} запросов брошено", late.message(), waiting.size());
      auto waiters = std::move(waiting);
      waiting.clear();
      for (auto& [id, st] : waiters) st->deliver(std::unexpected(late));
    }
    return false;
  }

  // Tops the channel's receive window up to kWindow. libssh offers no call for that but
  // its read, which widens the window to the size asked for before it looks for data; the
  // read finds none, since the callback above takes every byte as it comes (checked first,
  // so nothing is ever copied into `none`).
  void widen() {
    since_widened = 0;
    if (ssh_channel_poll(ch, 0) != 0) return;
    char none = 0;
    (void)ssh_channel_read_timeout(ch, &none, kWindow, 0, 0);
  }

  void send(Actor& a, std::uint8_t type, std::string body, std::size_t from, std::shared_ptr<Shelf> shelf,
            std::shared_ptr<InFlight::State> st) {
    if (stage != Stage::Ready) {
      st->deliver(std::unexpected(ended ? *ended : Error("sftp-сессия закрыта")));
      return;
    }
    const std::uint32_t id = next_id++;
    if (next_id == 0) next_id = 1;
    Writer head;
    const std::size_t size = body.size() - from;
    head.u32(static_cast<std::uint32_t>(5 + size)).u8(type).u32(id);
    if (size < kLarge) {
      // Small requests travel in one string: a tree's many small ones stay one write each.
      std::string packet = head.take();
      packet.append(body, from);
      out.push_back({std::move(packet), 0, nullptr});
      if (shelf) shelf->give(std::move(body));
    } else {
      out.push_back({head.take(), 0, nullptr});
      out.push_back({std::move(body), from, std::move(shelf)});
    }
    if (waiting.empty()) quiet_since = Clock::now();
    waiting.emplace(id, std::move(st));
    flush(a);
  }
};

// ---- the session ----------------------------------------------------------------------

asio::awaitable<Result<SessionPtr>> Session::open(ClientHandle client) {
  auto pipe = std::make_shared<Pipe>();
  pipe->idle_limit = client->limits().sftp_idle;
  detail::StartFn<Result<Hello>> start = [pipe](Actor& a, Deliver<Result<Hello>> done) {
    if (!a.alive()) return done(fail(a.last_error()));
    pipe->ch = ssh_channel_new(a.session());
    if (pipe->ch == nullptr) return done(fail(a.last_error()));
    pipe->cb.userdata = pipe.get();
    pipe->cb.channel_data_function = &Pipe::on_data;
    ssh_callbacks_init(&pipe->cb);
    ssh_set_channel_callbacks(pipe->ch, &pipe->cb);
    pipe->opened = std::move(done);
    a.add_step([pipe](Actor& actor, bool dead) { return pipe->step(actor, dead); });
  };
  Result<Hello> gone = fail("соединение закрыто");
  auto hello = co_await detail::actor_call<Result<Hello>>(client->actor(), std::move(start), std::move(gone));
  QCO_CHECK(hello);
  auto session = std::make_shared<Session>(std::move(client), std::move(pipe), std::move(*hello));
  if (session->has_extension("limits@openssh.com")) {
    // Sizes the server takes per request; without an answer the defaults stay.
    auto reply = co_await session->call(kExtended, Writer().str("limits@openssh.com").take());
    if (reply) {
      if (auto body = expect_extended(*reply)) {
        Reader in(*body);
        auto max_packet = in.u64();
        auto max_read = in.u64();
        auto max_write = in.u64();
        if (max_packet && max_read && max_write) {
          if (*max_read != 0)
            session->read_chunk_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*max_read, kMinChunk, kMaxChunk));
          std::uint64_t w = *max_write != 0 ? *max_write : session->write_chunk_;
          if (*max_packet > 1024) w = std::min<std::uint64_t>(w, *max_packet - 1024);
          session->write_chunk_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, kMinChunk, kMaxChunk));
        }
      }
    }
  }
  QLOG_DEBUG(kLog, "sftp-сессия открыта host={} read={} write={}", session->client()->host_id(), session->read_chunk_,
             session->write_chunk_);
  co_return session;
}

Session::Session(ClientHandle client, std::shared_ptr<Pipe> pipe, Hello hello)
    : client_(std::move(client)), pipe_(std::move(pipe)), hello_(std::move(hello)) {}

Session::~Session() {
  client_->actor()->post([pipe = std::move(pipe_)](Actor* a) {
    if (a) pipe->finish(Error("sftp-сессия закрыта"));
  });
}

bool Session::has_extension(std::string_view name) const {
  return std::any_of(hello_.extensions.begin(), hello_.extensions.end(),
                     [&](const auto& e) { return e.first == name; });
}

InFlight Session::send(std::uint8_t type, std::string body) { return send_from(type, std::move(body), 0); }

InFlight Session::send_from(std::uint8_t type, std::string buffer, std::size_t from, std::shared_ptr<Shelf> shelf) {
  auto st = std::make_shared<InFlight::State>();
  client_->actor()->post(
      [pipe = pipe_, type, body = std::move(buffer), from, shelf = std::move(shelf), st](Actor* a) mutable {
        if (a == nullptr)
          st->deliver(fail("соединение закрыто"));
        else
          pipe->send(*a, type, std::move(body), from, std::move(shelf), std::move(st));
      });
  return InFlight(std::move(st));
}

std::string Shelf::take() {
  std::lock_guard lock(mu_);
  if (free_.empty()) return {};
  std::string buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void Shelf::give(std::string buffer) {
  buffer.clear();  // the capacity stays
  std::lock_guard lock(mu_);
  if (free_.size() < keep_) free_.push_back(std::move(buffer));
}

asio::awaitable<Result<Reply>> Session::call(std::uint8_t type, std::string body) {
  auto in_flight = send(type, std::move(body));
  co_return co_await in_flight.reply();
}

namespace {

std::string path_body(std::string_view path) { return Writer().str(path).take(); }

}  // namespace

asio::awaitable<Result<std::string>> Session::realpath(std::string path) {
  auto r = co_await call(kRealpath, path_body(path));
  QCO_CHECK(r);
  auto names = expect_names(*r);
  QCO_CHECK(names);
  if (names->empty()) co_return std::unexpected(malformed());
  co_return std::move(names->front().name);
}

asio::awaitable<Result<Attrs>> Session::stat(std::string path) {
  auto r = co_await call(kStat, path_body(path));
  QCO_CHECK(r);
  co_return expect_attrs(*r);
}

asio::awaitable<Result<Attrs>> Session::lstat(std::string path) {
  auto r = co_await call(kLstat, path_body(path));
  QCO_CHECK(r);
  co_return expect_attrs(*r);
}

asio::awaitable<Result<Attrs>> Session::fstat(std::string handle) {
  auto r = co_await call(kFstat, path_body(handle));
  QCO_CHECK(r);
  co_return expect_attrs(*r);
}

asio::awaitable<Result<std::string>> Session::open_file(std::string path, std::uint32_t flags, Attrs attrs) {
  auto r = co_await call(kOpen, Writer().str(path).u32(flags).attrs(attrs).take());
  QCO_CHECK(r);
  co_return expect_handle(*r);
}

asio::awaitable<Status> Session::close(std::string handle) {
  auto r = co_await call(kClose, path_body(handle));
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

void Session::close_later(std::string handle) { (void)send(kClose, path_body(handle)); }

asio::awaitable<Result<std::vector<NameEntry>>> Session::read_dir(std::string path) {
  auto opened = co_await call(kOpendir, path_body(path));
  QCO_CHECK(opened);
  auto handle = expect_handle(*opened);
  QCO_CHECK(handle);
  std::vector<NameEntry> out;
  for (;;) {
    auto r = co_await call(kReaddir, path_body(*handle));
    Result<std::optional<std::vector<NameEntry>>> names =
        r ? expect_names_or_eof(*r) : Result<std::optional<std::vector<NameEntry>>>(std::unexpected(r.error()));
    if (!names) {
      close_later(*handle);
      co_return std::unexpected(names.error());
    }
    if (!*names) break;
    for (auto& e : **names) out.push_back(std::move(e));
  }
  auto closed = co_await close(*handle);
  QCO_CHECK(closed);
  co_return out;
}

asio::awaitable<Status> Session::setstat(std::string path, Attrs attrs) {
  auto r = co_await call(kSetstat, Writer().str(path).attrs(attrs).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::fsetstat(std::string handle, Attrs attrs) {
  auto r = co_await call(kFsetstat, Writer().str(handle).attrs(attrs).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::mkdir(std::string path, Attrs attrs) {
  auto r = co_await call(kMkdir, Writer().str(path).attrs(attrs).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::rmdir(std::string path) {
  auto r = co_await call(kRmdir, path_body(path));
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::remove(std::string path) {
  auto r = co_await call(kRemove, path_body(path));
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::rename(std::string from, std::string to) {
  auto r = co_await call(kRename, Writer().str(from).str(to).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::posix_rename(std::string from, std::string to) {
  if (!has_extension("posix-rename@openssh.com")) co_return fail(status_text(kFxOpUnsupported, {}));
  auto r = co_await call(kExtended, Writer().str("posix-rename@openssh.com").str(from).str(to).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Status> Session::fsync(std::string handle) {
  if (!has_extension("fsync@openssh.com")) co_return fail(status_text(kFxOpUnsupported, {}));
  auto r = co_await call(kExtended, Writer().str("fsync@openssh.com").str(handle).take());
  QCO_CHECK(r);
  co_return expect_ok(*r);
}

asio::awaitable<Result<std::string>> Session::read_upto(std::string handle, std::uint64_t cap) {
  struct Piece {
    std::uint64_t offset;
    std::uint32_t length;
    InFlight reply;
  };
  std::deque<Piece> queue;
  std::uint64_t next = 0;
  bool eof = false;
  std::string out;
  auto ask = [&](std::uint64_t offset, std::uint32_t length) {
    return Piece{offset, length, send(kRead, Writer().str(handle).u64(offset).u32(length).take())};
  };
  for (;;) {
    while (!eof && queue.size() < kDepth && next < cap) {
      auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_chunk_, cap - next));
      queue.push_back(ask(next, length));
      next += length;
    }
    if (queue.empty()) break;
    Piece piece = std::move(queue.front());
    queue.pop_front();
    auto r = co_await piece.reply.reply();
    QCO_CHECK(r);
    // Replies are taken in the order of their offsets, so each one continues `out`.
    auto data = expect_data(*r);
    QCO_CHECK(data);
    if (!*data) {
      // The end of the file: whatever is still out lies past it.
      eof = true;
      queue.clear();
      continue;
    }
    if ((*data)->size() > piece.length) co_return std::unexpected(malformed());
    out += **data;
    if ((*data)->empty()) {
      eof = true;  // a server that answers nothing instead of end of file
      queue.clear();
      continue;
    }
    if ((*data)->size() < piece.length) {
      // A short read: the rest of this piece is asked for again, ahead of the later ones.
      auto got = static_cast<std::uint32_t>((*data)->size());
      queue.push_front(ask(piece.offset + got, piece.length - got));
    }
  }
  co_return out;
}

asio::awaitable<Status> Session::write_all(std::string handle, std::uint64_t offset, std::string data) {
  std::deque<InFlight> queue;
  std::size_t pos = 0;
  while (pos < data.size() || !queue.empty()) {
    while (queue.size() < kDepth && pos < data.size()) {
      auto n = std::min<std::size_t>(write_chunk_, data.size() - pos);
      queue.push_back(send(kWrite, Writer().str(handle).u64(offset + pos).str(std::string_view(data).substr(pos, n)).take()));
      pos += n;
    }
    auto reply = std::move(queue.front());
    queue.pop_front();
    auto r = co_await reply.reply();
    QCO_CHECK(r);
    auto ok = expect_ok(*r);
    if (!ok) co_return ok;
  }
  co_return Status{};
}

}  // namespace quorl::ssh::sftp
