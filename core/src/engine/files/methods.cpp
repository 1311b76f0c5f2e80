// The file panes' methods. sftp.open dials a stored host, opens an SFTP session on the new
// connection and keeps it in the channel's part under a fresh session id; the other sftp.*
// methods run one operation on the session of their id, holding it for the operation (so
// sftp.close in between takes it only from the part). local.* run the same operations on
// this machine, on the pool kept for blocking work, and only when the core runs here.
// Every path from the page goes through name_bytes, so a listed name that is no UTF-8
// can be read, written, renamed and removed like any other.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/dial.hpp"
#include "engine/files/files.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "files/entries.hpp"
#include "files/local.hpp"
#include "files/remote.hpp"
#include "engine/files/params.hpp"
#include "memory/homes.hpp"
#include "rpc/params.hpp"
#include "ssh/progress.hpp"
#include "ssh/sftp.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"

namespace quorl::engine::files {

namespace {

namespace asio = boost::asio;
// The operations themselves, of the files area.
namespace local = ::quorl::files::local;
namespace remote = ::quorl::files::remote;
using ::quorl::files::data_url;
// Paths from the page are text in which bytes that are no UTF-8 stand as private-use
// characters (the form listings give names in): turned back into bytes before use.
using ::quorl::files::name_bytes;
using ::quorl::files::name_text;
using rpc::SessionParam;

// sftp.probe looks at no more than this many paths of one request.
constexpr std::size_t kProbeMax = 24;

template <class V>
json::Value one(std::string_view key, V&& value) {
  json::Object out;
  out[key] = std::forward<V>(value);
  return out;
}

Reply nothing(const Status& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// ---- SFTP -----------------------------------------------------------------------------

asio::awaitable<Reply> sftp_open(Call& call) {
  auto& p = call.rec<HostParam>();
  std::optional<OneOffLogin> login;
  if (p.username && p.password) login = OneOffLogin{*p.username, std::move(*p.password)};
  // No trace id: sftp.open sends no stages.
  auto dialling = dial(*call.conn, p.hostId, ssh::Progress{}, std::move(login));
  auto client = co_await std::move(dialling);
  QCO_CHECK(client);
  // On any failure below the session and its connection go with these locals.
  auto session = co_await ssh::sftp::Session::open(std::move(*client));
  QCO_CHECK(session);
  auto reading = call.core().on_store([&] { return quorl::memory::Homes(call.store().database()).start(call.user->id, p.hostId); });
  auto stored = co_await std::move(reading);
  QCO_CHECK(stored);
  std::string home;
  if (*stored && co_await remote::is_listable(*session, name_bytes(**stored))) {
    home = std::move(**stored);
  } else {
    auto server_home = co_await remote::home(*session);
    QCO_CHECK(server_home);
    home = std::move(*server_home);
  }
  auto id = util::new_id();
  QCO_CHECK(id);
  part(*call.conn).add_session(*id, std::make_shared<ssh::SftpEndpoint>(std::move(*session)));
  json::Object out;
  out["home"] = home;
  out["sessionId"] = *id;
  co_return out;
}

// The session of an SFTP method's id, held until the operation ends: "sftp-сессия закрыта".
Result<ssh::sftp::SessionPtr> session_of(Call& call, const std::string& session_id) {
  auto endpoint = part(*call.conn).session(session_id);
  if (!endpoint) return std::unexpected(endpoint.error());
  return (*endpoint)->shared_session();
}

asio::awaitable<Reply> sftp_list(Call& call) {
  auto& p = call.rec<PathParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  auto listing = co_await remote::list(*s, name_bytes(p.path));
  QCO_CHECK(listing);
  co_return form(*listing);
}

asio::awaitable<Reply> sftp_read_file(Call& call) {
  auto& p = call.rec<PathParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  auto text = co_await remote::read_text(*s, name_bytes(p.path));
  QCO_CHECK(text);
  co_return one("text", std::move(*text));
}

asio::awaitable<Reply> sftp_read_image(Call& call) {
  auto& p = call.rec<PathParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  auto bytes = co_await remote::read_image(*s, name_bytes(p.path));
  QCO_CHECK(bytes);
  co_return one("dataUrl", data_url(p.path, *bytes));
}

asio::awaitable<Reply> sftp_write_file(Call& call) {
  auto& p = call.rec<WriteFileParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::write_file(*s, name_bytes(p.path), std::move(p.text)));
}

asio::awaitable<Reply> sftp_mkdir(Call& call) {
  auto& p = call.rec<PathParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::mkdir(*s, name_bytes(p.path)));
}

asio::awaitable<Reply> sftp_touch(Call& call) {
  auto& p = call.rec<PathParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::touch(*s, name_bytes(p.path)));
}

asio::awaitable<Reply> sftp_rename(Call& call) {
  auto& p = call.rec<RenameParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::rename(*s, name_bytes(p.from), name_bytes(p.to)));
}

asio::awaitable<Reply> sftp_remove(Call& call) {
  auto& p = call.rec<RemoveParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::remove(*s, name_bytes(p.path), p.recursive));
}

asio::awaitable<Reply> sftp_chmod(Call& call) {
  auto& p = call.rec<ChmodParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  co_return nothing(co_await remote::chmod(*s, name_bytes(p.path), p.mode));
}

asio::awaitable<Reply> sftp_probe(Call& call) {
  auto& p = call.rec<ProbeParam>();
  auto s = session_of(call, p.sessionId);
  QCO_CHECK(s);
  if (p.paths.size() > kProbeMax) p.paths.resize(kProbeMax);
  for (auto& path : p.paths) path = name_bytes(path);
  auto found = co_await remote::probe(*s, std::move(p.paths));
  boost::json::array paths;
  for (auto& path : found) paths.emplace_back(name_text(path));
  co_return one("paths", std::move(paths));
}

Reply sftp_close(Call& call, SessionParam& p) {
  // A transfer that still holds the session keeps it; an unknown id changes nothing.
  auto closed = part(*call.conn).remove_session(p.sessionId);
  return nullptr;
}

// ---- this machine ---------------------------------------------------------------------

// On the pool for blocking work (the store may be used there too).
Reply local_home(Call& call) {
  auto stored = QTRY(quorl::memory::Homes(call.store().database()).start(call.user->id, store::kLocalHostId));
  if (stored && local::is_dir(name_bytes(*stored))) return one("path", std::move(*stored));
  return one("path", QTRY(local::home()));
}

Reply local_roots(Call&) {
  boost::json::array roots;
  for (auto& r : local::roots()) roots.emplace_back(r);
  return one("roots", std::move(roots));
}

Reply local_list(Call&, LocalPath& p) {
  auto listing = QTRY(local::list(name_bytes(p.path)));
  return form(listing);
}

Reply local_read_file(Call&, LocalPath& p) { return one("text", QTRY(local::read_text(name_bytes(p.path)))); }

Reply local_read_image(Call&, LocalPath& p) {
  auto bytes = QTRY(local::read_image(name_bytes(p.path)));
  return one("dataUrl", data_url(p.path, bytes));
}

Reply local_write_file(Call&, LocalWriteFile& p) { return nothing(local::write_file(name_bytes(p.path), p.text)); }
Reply local_mkdir(Call&, LocalPath& p) { return nothing(local::mkdir(name_bytes(p.path))); }
Reply local_touch(Call&, LocalPath& p) { return nothing(local::touch(name_bytes(p.path))); }
Reply local_rename(Call&, LocalRename& p) { return nothing(local::rename(name_bytes(p.from), name_bytes(p.to))); }
Reply local_remove(Call&, LocalRemove& p) { return nothing(local::remove(name_bytes(p.path), p.recursive)); }

// The machine is tested before the parameters are read: a core elsewhere answers the
// gate's text even to parameters it could not read. The work blocks: it runs on the pool.
template <class R, Reply (*F)(Call&, R&)>
Method local_row(std::string_view name) {
  using enum Gate;
  return blocking_row<R, F>(name, {LocalFiles, Params});
}

}  // namespace

void add_transfer_methods(MethodTable& table);  // transfer.* (transfers.cpp)

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<HostParam, &sftp_open>("sftp.open", {User, Params}));
  table.add(async_row<PathParam, &sftp_list>("sftp.list", {Params}));
  table.add(async_row<PathParam, &sftp_read_file>("sftp.readFile", {Params}));
  table.add(async_row<PathParam, &sftp_read_image>("sftp.readImage", {Params}));
  table.add(async_row<WriteFileParam, &sftp_write_file>("sftp.writeFile", {Params}));
  table.add(async_row<PathParam, &sftp_mkdir>("sftp.mkdir", {Params}));
  table.add(async_row<PathParam, &sftp_touch>("sftp.touch", {Params}));
  table.add(async_row<RenameParam, &sftp_rename>("sftp.rename", {Params}));
  table.add(async_row<RemoveParam, &sftp_remove>("sftp.remove", {Params}));
  table.add(async_row<ChmodParam, &sftp_chmod>("sftp.chmod", {Params}));
  table.add(async_row<ProbeParam, &sftp_probe>("sftp.probe", {Params}));
  // Dropping the last hold of a session may wait a moment for its connection's thread.
  table.add(blocking_row<SessionParam, &sftp_close>("sftp.close", {Params}));

  table.add(blocking_row<&local_home>("local.home", {User, LocalFiles}));
  table.add(inline_row<&local_roots>("local.roots", {LocalFiles}));
  table.add(local_row<LocalPath, &local_list>("local.list"));
  table.add(local_row<LocalPath, &local_read_file>("local.readFile"));
  table.add(local_row<LocalPath, &local_read_image>("local.readImage"));
  table.add(local_row<LocalWriteFile, &local_write_file>("local.writeFile"));
  table.add(local_row<LocalPath, &local_mkdir>("local.mkdir"));
  table.add(local_row<LocalPath, &local_touch>("local.touch"));
  table.add(local_row<LocalRename, &local_rename>("local.rename"));
  table.add(local_row<LocalRemove, &local_remove>("local.remove"));
  add_transfer_methods(table);
}

}  // namespace quorl::engine::files
