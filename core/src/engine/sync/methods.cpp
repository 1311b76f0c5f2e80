// The sync-server page: signing in to the user's sync server (for the user as a whole or
// for a server profile of its own), forgetting the account, its status, and pulling and
// pushing the vault.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/methods.hpp"
#include "engine/publish/publish.hpp"
#include "engine/replies.hpp"
#include "engine/sync/sync.hpp"
#include "records/inputs.hpp"
#include "records/stored.hpp"
#include "rpc/params_accounts.hpp"
#include "rpc/params_hosts.hpp"
#include "store/store.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::engine::sync {

namespace {

namespace asio = boost::asio;
using rpc::IdParam;
using rpc::ProfileServerConnect;
using rpc::ServerConnect;

constexpr std::string_view kPublish = "publish";

// The name this machine is shown under when none is stored: its host name, without the
// ".local" the local network adds, or "компьютер" when it has none.
std::string machine_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "компьютер";
  std::string name = util::decode_utf8_lossy(std::string_view(buf));
  std::string_view trimmed = util::trim(name);
  while (trimmed.ends_with(".local")) trimmed.remove_suffix(6);
  if (util::trim(trimmed).empty()) return "компьютер";
  return std::string(trimmed);
}

// Whether something accepts a TCP connection on 127.0.0.1:22 within the limit.
bool ssh_ready(std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(22);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ready = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ready = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ready = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ready;
}

json::Value setup_reply(const Setup& setup) {
  json::Object out;
  out["key"] = setup.key;
  out["otpauth"] = setup.otpauth;
  return out;
}

// ---- the account -------------------------------------------------------------------------

asio::awaitable<Reply> server_connect(Call& call) {
  auto& param = call.rec<ServerConnect>();
  auto connecting = connect_account(call.conn->shared_core(), param.url, param.username, param.password,
                                    param.secret, param.code);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected).error());
  if (const auto* setup = std::get_if<Setup>(&connected->entry)) {
    json::Value out = setup_reply(*setup);
    out.as_object()["url"] = connected->base;
    out.as_object()["username"] = param.username;
    co_return out;
  }
  model::ServerAccount account{connected->base, param.username, std::get<Token>(connected->entry).token};
  auto saving = call.core().on_store([&] { return call.store().sync_settings().save_account(call.user->id, account); });
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved).error());
  json::Object out;
  out["url"] = connected->base;
  out["username"] = param.username;
  co_return out;
}

Reply server_forget(Call& call) {
  // Publishing stops first, and stays stopped when the store then fails.
  auto stopped = publish::slot(call.core()).take();
  stopped.reset();
  QTRY(call.store().sync_settings().forget_account(call.user->id));
  json::Object out;
  out["ok"] = true;
  return out;
}

// Runs on the pool for blocking work: the probe of the local SSH port waits up to its limit.
Reply server_status(Call& call) {
  store::Store& store = call.store();
  auto account = QTRY(store.sync_settings().account(call.user->id));
  auto stored_name = QTRY(store.state().get(call.user->id, kPublish));
  const auto look = publish::slot(call.core()).look();
  json::Object out;
  out["name"] = stored_name && !stored_name->empty() ? *stored_name : machine_name();
  out["online"] = look.online;
  out["publishing"] = look.publishing;
  out["sshReady"] = ssh_ready(call.core().limits().ssh_probe);
  out["url"] = account ? json::Value(account->url) : json::Value(nullptr);
  out["username"] = account ? json::Value(account->username) : json::Value(nullptr);
  return out;
}

// ---- the vault ---------------------------------------------------------------------------

asio::awaitable<Reply> sync_now(Call& call) {
  auto syncing = pull_then_push(call.conn->shared_core(), *call.scope);
  co_return co_await std::move(syncing);
}

asio::awaitable<Reply> sync_pull(Call& call) {
  auto pulling = pull(call.conn->shared_core(), *call.scope);
  co_return co_await std::move(pulling);
}

asio::awaitable<Reply> sync_push(Call& call) {
  auto pushing = push(call.conn->shared_core(), *call.scope);
  co_return co_await std::move(pushing);
}

// ---- server profiles ---------------------------------------------------------------------

asio::awaitable<Reply> profiles_server_connect(Call& call) {
  auto& param = call.rec<ProfileServerConnect>();
  auto connecting = connect_account(call.conn->shared_core(), param.url, param.username, param.password,
                                    param.secret, param.code);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected).error());
  if (const auto* setup = std::get_if<Setup>(&connected->entry)) co_return setup_reply(*setup);

  model::ServerProfileSecret secret{connected->base, param.username, std::get<Token>(connected->entry).token,
                                    param.passphrase};
  const std::string& user_id = call.user->id;
  auto creating = call.core().on_store([&] {
    Secret text = records::to_text(secret);
    return call.store().profiles().create(user_id, model::ProfileKind::Server, param.title, text.view());
  });
  auto profile = co_await std::move(creating);
  if (!profile) co_return std::unexpected(std::move(profile).error());

  // The profile stays when its first pull fails; the page shows the pull's message.
  auto pulling = pull(call.conn->shared_core(), Scope::make(user_id, profile->id));
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return std::unexpected(std::move(pulled).error());
  auto finishing = call.core().on_store([&]() -> Result<model::Profile> {
    QTRY(call.store().profiles().mark_synced(user_id, profile->id));
    return call.store().profiles().get(user_id, profile->id);
  });
  auto done = co_await std::move(finishing);
  if (!done) co_return std::unexpected(std::move(done).error());
  co_return form(*done);
}

asio::awaitable<Reply> profiles_sync(Call& call) {
  const auto& param = call.rec<IdParam>();
  const std::string& user_id = call.user->id;
  auto reading = call.core().on_store([&]() -> Result<model::Profile> {
    if (param.id == store::kDefaultProfileId) QTRY(call.store().profiles().ensure_default(user_id));
    return call.store().profiles().get(user_id, param.id);
  });
  auto profile = co_await std::move(reading);
  if (!profile) co_return std::unexpected(std::move(profile).error());
  if (profile->kind == model::ProfileKind::Local) co_return fail("У локального профиля нечего обновлять");
  if (profile->kind == model::ProfileKind::Timeweb) co_return fail("Профили Timeweb в этой сборке ещё не поддерживаются");

  auto syncing = pull_then_push(call.conn->shared_core(), Scope::make(user_id, profile->id));
  auto synced = co_await std::move(syncing);
  if (!synced) co_return synced;
  auto marking = call.core().on_store([&] { return call.store().profiles().mark_synced(user_id, profile->id); });
  auto marked = co_await std::move(marking);
  if (!marked) co_return std::unexpected(std::move(marked).error());
  co_return synced;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<ServerConnect, &server_connect>("server.connect", {User, Params}));
  table.add(row<&server_forget>("server.forget", {User}));
  table.add(blocking_row<&server_status>("server.status", {User}));
  table.add(async_row<&sync_now>("sync.now", {Scope}));
  table.add(async_row<&sync_pull>("sync.pull", {Scope}));
  table.add(async_row<&sync_push>("sync.push", {Scope}));
  table.add(async_row<ProfileServerConnect, &profiles_server_connect>("profiles.serverConnect", {User, Params}));
  table.add(async_row<IdParam, &profiles_sync>("profiles.sync", {User, Params}));
}

}  // namespace quorl::engine::sync
