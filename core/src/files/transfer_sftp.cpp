/*
 * Each function builds a request body, sends it through ask() and has a wire::expect function
 * check that the reply is of the kind it needs; ask_ok and one_name do this for replies that are a
 * bare status or a single name. Reading a folder is a chain of open, repeated reads and close over
 * one server handle, and replace and discard also join several requests. Apart from discard, which
 * ignores the answers, a function passes on the error of a step it can't recover from.
 */
#include "files/transfer_sftp.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorl::files::transfer::sftp {

namespace asio = boost::asio;
namespace wire = ssh::sftp;
using wire::Writer;

namespace {

// `stop` guards only the wait for the reply; the request has been handed to the session by then.
asio::awaitable<Result<wire::Reply>> ask(Session& s, std::uint8_t type, std::string body, StopPtr stop) {
  auto in_flight = s.send(type, std::move(body));
  co_return co_await in_flight.reply(std::move(stop));
}

// Serves handles as well as paths, since SFTP carries both as a plain string.
std::string path_body(std::string_view path) { return Writer().str(path).take(); }

// Two failures end here: no reply at all, caught by the check, and a reply whose status is not OK.
asio::awaitable<Status> ask_ok(Session& s, std::uint8_t type, std::string body, StopPtr stop) {
  auto r = co_await ask(s, type, std::move(body), std::move(stop));
  QCO_CHECK(r);
  co_return wire::expect_ok(*r);
}

}  // namespace

asio::awaitable<Result<Attrs>> stat(Session& s, std::string path, StopPtr stop) {
  auto r = co_await ask(s, wire::kStat, path_body(path), std::move(stop));
  QCO_CHECK(r);
  co_return wire::expect_attrs(*r);
}

asio::awaitable<Result<Attrs>> lstat(Session& s, std::string path, StopPtr stop) {
  auto r = co_await ask(s, wire::kLstat, path_body(path), std::move(stop));
  QCO_CHECK(r);
  co_return wire::expect_attrs(*r);
}

namespace {

// A request about one path whose answer is a name list of one: the resolved path, or the
// link's target.
asio::awaitable<Result<std::string>> one_name(Session& s, std::uint8_t type, std::string path, StopPtr stop) {
  auto r = co_await ask(s, type, path_body(path), std::move(stop));
  QCO_CHECK(r);
  auto names = wire::expect_names(*r);
  QCO_CHECK(names);
  // front() on an empty list would be undefined, so an answer without a name counts as malformed.
  // Names after the first are ignored.
  if (names->empty()) co_return std::unexpected(wire::malformed());
  co_return std::move(names->front().name);
}

}  // namespace

asio::awaitable<Result<std::string>> realpath(Session& s, std::string path, StopPtr stop) {
  auto asking = one_name(s, wire::kRealpath, std::move(path), std::move(stop));
  co_return co_await std::move(asking);
}

asio::awaitable<Result<std::string>> readlink(Session& s, std::string path, StopPtr stop) {
  auto asking = one_name(s, wire::kReadlink, std::move(path), std::move(stop));
  co_return co_await std::move(asking);
}

asio::awaitable<Status> read_dir_pages(Session& s, std::string path, std::function<bool(std::vector<NameEntry>&)> page,
                                       StopPtr stop) {
  // `stop` is copied, not moved, because the later requests need it too.
  auto opened = co_await ask(s, wire::kOpendir, path_body(path), stop);
  QCO_CHECK(opened);
  auto handle = wire::expect_handle(*opened);
  QCO_CHECK(handle);
  for (;;) {
    auto r = co_await ask(s, wire::kReaddir, path_body(*handle), stop);
    // Folds a failed request and an unusable reply into one result, so both take the same way out
    // below.
    Result<std::optional<std::vector<NameEntry>>> names =
        r ? wire::expect_names_or_eof(*r) : Result<std::optional<std::vector<NameEntry>>>(std::unexpected(r.error()));
    if (!names) {
      // The close is left to the session and not awaited, so the caller gets the error of the read
      // itself.
      s.close_later(*handle);
      co_return std::unexpected(names.error());
    }
    // An empty optional is the end of the folder, and `page` is not called for it; a list without
    // entries is not the end and does reach `page`.
    if (!*names || !page(**names)) break;
  }
  // The result is the same whether the folder ended or `page` said stop, so a caller that stops
  // early must keep its own reason, as plan_remote does.
  co_return co_await close(s, *handle, stop);
}

asio::awaitable<Result<std::vector<NameEntry>>> read_dir(Session& s, std::string path, StopPtr stop) {
  auto opened = co_await ask(s, wire::kOpendir, path_body(path), stop);
  QCO_CHECK(opened);
  auto handle = wire::expect_handle(*opened);
  QCO_CHECK(handle);
  std::vector<NameEntry> out;
  for (;;) {
    auto r = co_await ask(s, wire::kReaddir, path_body(*handle), stop);
    Result<std::optional<std::vector<NameEntry>>> names =
        r ? wire::expect_names_or_eof(*r) : Result<std::optional<std::vector<NameEntry>>>(std::unexpected(r.error()));
    if (!names) {
      s.close_later(*handle);
      co_return std::unexpected(names.error());
    }
    if (!*names) break;
    for (auto& e : **names) out.push_back(std::move(e));
  }
  // A failed close fails the whole call, even with every entry already gathered.
  auto closed = co_await close(s, *handle, stop);
  QCO_CHECK(closed);
  co_return out;
}

// The string returned is the server's handle, not a path; the caller has to end it with close() or
// discard().
asio::awaitable<Result<std::string>> open(Session& s, std::string path, std::uint32_t flags, Attrs attrs, StopPtr stop) {
  auto r = co_await ask(s, wire::kOpen, Writer().str(path).u32(flags).attrs(attrs).take(), std::move(stop));
  QCO_CHECK(r);
  co_return wire::expect_handle(*r);
}

asio::awaitable<Status> close(Session& s, std::string handle, StopPtr stop) {
  co_return co_await ask_ok(s, wire::kClose, path_body(handle), std::move(stop));
}

asio::awaitable<Status> mkdir(Session& s, std::string path, StopPtr stop) {
  // Empty attributes leave the new folder's permissions to the server.
  co_return co_await ask_ok(s, wire::kMkdir, Writer().str(path).attrs(Attrs{}).take(), std::move(stop));
}

asio::awaitable<Status> remove(Session& s, std::string path, StopPtr stop) {
  co_return co_await ask_ok(s, wire::kRemove, path_body(path), std::move(stop));
}

asio::awaitable<Status> fsetstat(Session& s, std::string handle, Attrs attrs, StopPtr stop) {
  co_return co_await ask_ok(s, wire::kFsetstat, Writer().str(handle).attrs(attrs).take(), std::move(stop));
}

asio::awaitable<Status> replace(Session& s, std::string temp, std::string target, StopPtr stop) {
  // Where the extension is offered its answer is final: the fallback below is not tried after it.
  if (s.has_extension("posix-rename@openssh.com"))
    co_return co_await ask_ok(s, wire::kExtended, Writer().str("posix-rename@openssh.com").str(temp).str(target).take(),
                              std::move(stop));
  auto moved = co_await ask_ok(s, wire::kRename, Writer().str(temp).str(target).take(), stop);
  if (moved) co_return moved;
  // A version 3 server may refuse an existing target: the old copy goes, the new one
  // takes its name.
  auto gone = co_await ask_ok(s, wire::kRemove, path_body(target), stop);
  // If the target can't be removed, the first rename's error is the one returned, as it tells why
  // the replacing failed.
  if (!gone) co_return moved;
  co_return co_await ask_ok(s, wire::kRename, Writer().str(temp).str(target).take(), std::move(stop));
}

asio::awaitable<void> discard(Session& s, std::string handle, std::string path, std::chrono::milliseconds patience) {
  // A stop of its own, since the transfer's may already be raised and would end both waits at
  // once. One timer covers the two replies together.
  auto stop = std::make_shared<task::Stop>();
  asio::steady_timer timer(co_await asio::this_coro::executor, patience);
  // The handler owns a share of the stop, so it may run after this coroutine has ended; a
  // cancelled timer arrives with an error set and raises nothing.
  timer.async_wait([stop](const boost::system::error_code& ec) {
    if (!ec) stop->raise(Error("сервер не ответил"));
  });
  // Both go out at once; the server answers them in order.
  wire::InFlight closing;
  // With an empty handle `closing` stays unsent, so the wait below tests the same condition.
  if (!handle.empty()) closing = s.send(wire::kClose, path_body(handle));
  auto removing = s.send(wire::kRemove, path_body(path));
  if (!handle.empty()) (void)co_await closing.reply(stop);
  (void)co_await removing.reply(stop);
  timer.cancel();
}

}  // namespace quorl::files::transfer::sftp
