// Transfers of a channel: transfer.start registers a copy between two ends (this machine
// or an SFTP session of the channel) and starts its task; progress, the end and failures
// reach the page as events. transfer.cancel raises the copy's flag; transfer.exists looks
// at one path of one end.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "engine/files/events.hpp"
#include "engine/files/files.hpp"
#include "engine/files/params.hpp"
#include "engine/methods.hpp"
#include "files/entries.hpp"
#include "files/local.hpp"
#include "files/transfer.hpp"
#include "ssh/sftp.hpp"
#include "task/group.hpp"
#include "util/ids.hpp"

namespace quorl::engine::files {

namespace {

namespace asio = boost::asio;
namespace transfer = ::quorl::files::transfer;
namespace local = ::quorl::files::local;

// The Core's part: the tasks of every running transfer. They belong to the process, not
// to the channel that started them, since a copy that has begun runs on after its page
// closes (the channel's part only abandons those still planning). A running transfer
// holds the core, so the core never goes before its transfers have ended.
struct Running {
  task::Group transfers;
};

Result<std::shared_ptr<ssh::SftpEndpoint>> resolve(const Conn& conn, const TransferEnd& end) {
  return part(conn).side_of(TransferSide{end.sessionId, end.path});
}

// The background task of one transfer: it holds both ends and the flag until the copy
// ends, then forgets the flag and sends the last event (dropped when the page is gone).
// The channel itself is not held: when it goes while the transfer still plans, its part
// abandons the transfer, so a server that lists without end can't keep it planning for
// nobody.
asio::awaitable<void> transfer_task(std::weak_ptr<Conn> conn, std::shared_ptr<Core> core, EventSink events, std::string id,
                                    transfer::End from, transfer::End to, std::shared_ptr<transfer::Cancel> cancel) {
  transfer::Env env;
  env.blocking = [core](std::function<void()> work) { return core->run_blocking(std::move(work)); };
  env.progress = [events](model::event::TransferProgress e) {
    if (events) events(to_json(e));
  };
  env.cancel = cancel;
  Status done;
  try {
    done = co_await transfer::copy(std::move(from), std::move(to), id, std::move(env));
  } catch (const std::exception& e) {
    done = fail(e.what());
  }
  if (auto alive = conn.lock()) part(*alive).end_transfer(id);
  if (!events) co_return;
  if (done)
    events(to_json(TransferDone{id}));
  else
    events(to_json(TransferError{id, done.error().text()}));
}

asio::awaitable<Reply> transfer_start(Call& call) {
  auto& p = call.rec<TransferParams>();
  if ((!p.from.sessionId || !p.to.sessionId) && !call.core().local()) co_return fail(gate_message(Gate::LocalFiles));
  auto from = resolve(*call.conn, p.from);
  QCO_CHECK(from);
  auto to = resolve(*call.conn, p.to);
  QCO_CHECK(to);
  auto id = util::new_id();
  QCO_CHECK(id);
  auto cancel = std::make_shared<transfer::Cancel>();
  part(*call.conn).add_transfer(*id, cancel);
  // Named first: a coroutine's by-value parameters are only safe from named objects here
  // (GCC 12 can keep a temporary's storage instead of its own copy).
  transfer::End source{std::move(*from), ::quorl::files::name_bytes(p.from.path)};
  transfer::End target{std::move(*to), ::quorl::files::name_bytes(p.to.path)};
  std::weak_ptr<Conn> channel = call.conn;
  auto core = call.conn->shared_core();
  EventSink events = call.conn->events();
  auto task = transfer_task(std::move(channel), std::move(core), std::move(events), *id, std::move(source), std::move(target),
                            std::move(cancel));
  // Started before the reply is written: its events may reach the page first.
  auto& running = call.core().part<Running>();
  running.transfers.spawn(co_await asio::this_coro::executor, std::move(task), "transfer");
  json::Object out;
  out["transferId"] = *id;
  co_return out;
}

json::Value exists_reply(bool exists, bool is_dir, std::optional<std::uint64_t> size, std::optional<std::int64_t> modified) {
  json::Object out;
  out["exists"] = exists;
  out["isDir"] = exists && is_dir;
  if (exists && !is_dir && size)
    out["size"] = *size;
  else
    out["size"] = nullptr;
  if (exists && modified)
    out["modified"] = *modified;
  else
    out["modified"] = nullptr;
  return out;
}

asio::awaitable<Reply> transfer_exists(Call& call) {
  auto& p = call.rec<TransferEnd>();
  if (!p.sessionId && !call.core().local()) co_return fail(gate_message(Gate::LocalFiles));
  auto side = resolve(*call.conn, p);
  QCO_CHECK(side);
  const std::string path = ::quorl::files::name_bytes(p.path);
  if (!*side) {
    std::optional<local::Stat> st;
    auto looking = call.core().run_blocking([&] { st = local::stat(path); });
    co_await std::move(looking);
    if (!st) co_return exists_reply(false, false, std::nullopt, std::nullopt);
    co_return exists_reply(true, st->is_dir, st->size, st->modified);
  }
  // Any failure of the look, whatever its reason, counts as nothing there.
  auto attrs = co_await (*side)->session().stat(path);
  if (!attrs) co_return exists_reply(false, false, std::nullopt, std::nullopt);
  const bool dir = attrs->permissions && (*attrs->permissions & 0040000u) != 0;
  std::optional<std::int64_t> modified;
  if (attrs->mtime) modified = static_cast<std::int64_t>(*attrs->mtime);
  co_return exists_reply(true, dir, attrs->size.value_or(0), modified);
}

// An unknown or finished transfer is no error.
Reply transfer_cancel(Call& call, TransferId& p) {
  part(*call.conn).cancel_transfer(p.transferId);
  return nullptr;
}

}  // namespace

void add_transfer_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<TransferParams, &transfer_start>("transfer.start", {Params}));
  table.add(async_row<TransferEnd, &transfer_exists>("transfer.exists", {Params}));
  table.add(inline_row<TransferId, &transfer_cancel>("transfer.cancel", {Params}));
}

}  // namespace quorl::engine::files
