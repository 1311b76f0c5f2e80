// The sync-server page: signing in to the user's sync server (for the user as a whole or
// for a server profile of its own), forgetting the account, its status, and pulling and
// pushing the vault.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "engine/cloud/cloud.hpp"
#include "engine/methods.hpp"
#include "engine/publish/publish.hpp"
#include "engine/replies.hpp"
#include "engine/sync/params.hpp"
#include "engine/sync/part.hpp"
#include "outside/http.hpp"
#include "publish/link.hpp"
#include "records/inputs.hpp"
#include "records/stored.hpp"
#include "rpc/params.hpp"
#include "store/store.hpp"
#include "sync/client.hpp"
#include "sync/settings.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "vault/address.hpp"

namespace quorl::engine::sync {

namespace {

namespace asio = boost::asio;
namespace qs = quorl::sync;
using qs::Setup;
using qs::Token;
using rpc::IdParam;

constexpr std::string_view kPublish = "publish";

// Whether something accepts a TCP connection on 127.0.0.1:port within the limit.
bool ssh_ready(std::uint16_t port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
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
  auto connecting = qs::connect_account(context(call.conn->shared_core()).http, param.url, param.username, param.password,
                                    param.secret, param.code);
  auto connected = co_await std::move(connecting);
  QCO_CHECK(connected);
  if (const auto* setup = std::get_if<Setup>(&connected->entry)) {
    json::Value out = setup_reply(*setup);
    out.as_object()["url"] = connected->base;
    out.as_object()["username"] = param.username;
    co_return out;
  }
  const auto& token = std::get<Token>(connected->entry);
  model::ServerAccount account{connected->base, param.username, token.token, token.userId};
  auto saving = call.core().on_store([&] { return qs::Settings(call.store().database()).save_account(call.user->id, account); });
  auto saved = co_await std::move(saving);
  QCO_CHECK(saved);
  json::Object out;
  out["url"] = connected->base;
  out["username"] = param.username;
  co_return out;
}

Reply server_forget(Call& call) {
  // Publishing stops first, and stays stopped when the store then fails.
  publish::unpublish(call.core());
  QTRY(qs::Settings(call.store().database()).forget_account(call.user->id));
  json::Object out;
  out["ok"] = true;
  return out;
}

// Runs on the pool for blocking work: the probe of the local SSH port waits up to its limit.
Reply status_of(Call& call) {
  store::Store& store = call.store();
  auto account = QTRY(qs::Settings(store.database()).account(call.user->id));
  auto stored_name = QTRY(store.state().get(call.user->id, kPublish));
  const auto look = publish::slot(call.core()).look();
  json::Object out;
  out["name"] = stored_name && !stored_name->empty() ? *stored_name : quorl::publish::about_here("").name;
  out["online"] = look.online;
  out["publishing"] = look.publishing;
  out["sshReady"] = ssh_ready(publish::ssh_port(call.core()), call.core().limits().ssh_probe);
  out["url"] = account ? json::Value(account->url) : json::Value(nullptr);
  out["username"] = account ? json::Value(account->username) : json::Value(nullptr);
  return out;
}

Reply server_status(Call& call) { return status_of(call); }

// Also blocking: publishing reads the store, and the reply probes the SSH port.
Reply server_publish(Call& call, ServerPublish& param) {
  const std::string& user_id = call.user->id;
  if (param.on) {
    const std::string name = quorl::publish::about_here(param.name.value_or("")).name;
    QTRY(call.store().state().set(user_id, kPublish, name));
    // On failure the name stays stored, so the next start tries again.
    QTRY(publish::publish_now(call.conn->shared_core(), user_id, name));
  } else {
    publish::unpublish(call.core());
    QTRY(call.store().state().clear(user_id, kPublish));
  }
  return status_of(call);
}

HostInput peer_host_input(const publish::Seen& device) {
  HostInput in;
  in.name = device.name;
  in.hostname = device.id;
  in.port = 22;
  const std::string login = device.login.value_or("");
  in.username = login.empty() ? "root" : login;
  in.authKind = model::AuthKind::Password;
  return in;
}

// The account's published machines become device hosts of the current profile: new ones
// are added, listed ones refreshed (their gone mark cleared), the others marked gone.
asio::awaitable<Reply> server_peers(Call& call) {
  const Scope scope = *call.scope;
  struct Ours {
    model::ServerAccount account;
    std::string device;
  };
  auto reading = call.core().on_store([&]() -> Result<Ours> {
    auto account = QTRY(qs::Settings(call.store().database()).account(scope.user_id));
    if (!account) return fail("Сначала войдите на сервер Orvanel");
    auto device = QTRY(qs::Settings(call.store().database()).device_id(scope.user_id));
    return Ours{std::move(*account), std::move(device)};
  });
  auto ours = co_await std::move(reading);
  QCO_CHECK(ours);
  if (auto plain = qs::require_private_link(ours->account.url); !plain) co_return std::unexpected(std::move(plain).error());

  outside::HttpRequest request;
  request.url = Secret(ours->account.url + "/agent/list");
  request.headers.push_back({"Authorization", Secret("Bearer " + std::string(ours->account.token.view()))});
  outside::HttpOptions options;
  options.limit = call.core().limits().http;
  options.offload = call.core().offload();
  auto sending = outside::http_send(std::move(request), std::move(options));
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(reply.error().wrap("сервер Orvanel не отвечает"));
  if (reply->status < 200 || reply->status > 299)
    co_return fail("Сервер ответил " + vault::status_line(static_cast<std::uint16_t>(reply->status)));
  auto devices = publish::read_seen_list(reply->body);
  QCO_CHECK(devices);

  auto reconciling = call.core().on_store([&]() -> Result<json::Value> {
    store::Store& store = call.store();
    auto index = QTRY(store.hosts().origin_index(scope, model::OriginKind::Peer));
    std::map<std::string, std::string> by_device;
    for (auto& [host_id, device_id] : index) by_device[device_id] = host_id;
    std::set<std::string> present;
    std::int64_t added = 0, updated = 0, gone = 0;
    for (const auto& device : *devices) {
      if (device.id == ours->device) continue;  // a machine never lists itself
      if (auto it = by_device.find(device.id); it != by_device.end()) {
        QTRY(store.hosts().refresh_origin(scope, it->second, device.name, device.id, 22, std::nullopt));
        present.insert(it->second);
        ++updated;
      } else {
        auto host = QTRY(store.hosts().create(scope, peer_host_input(device), model::OriginKind::Peer, device.id));
        by_device[device.id] = host.id;
        present.insert(host.id);
        ++added;
      }
    }
    for (const auto& [host_id, device_id] : index) {
      if (present.contains(host_id)) continue;
      QTRY(store.hosts().mark_origin_gone(scope, host_id));
      ++gone;
    }
    json::Object out;
    out["added"] = added;
    out["gone"] = gone;
    out["updated"] = updated;
    return json::Value(std::move(out));
  });
  co_return co_await std::move(reconciling);
}

// ---- the vault ---------------------------------------------------------------------------

// Each of these waits for the profile's turn: never beside another sync of the profile.
asio::awaitable<Reply> sync_now(Call& call) {
  auto core = call.conn->shared_core();
  const Scope scope = *call.scope;
  auto syncing = in_turn(core, scope, [&] { return qs::pull_then_push(context(core), scope); });
  co_return co_await std::move(syncing);
}

asio::awaitable<Reply> sync_pull(Call& call) {
  auto core = call.conn->shared_core();
  const Scope scope = *call.scope;
  auto pulling = in_turn(core, scope, [&] { return qs::pull(context(core), scope); });
  co_return co_await std::move(pulling);
}

asio::awaitable<Reply> sync_push(Call& call) {
  auto core = call.conn->shared_core();
  const Scope scope = *call.scope;
  auto pushing = in_turn(core, scope, [&] { return qs::push(context(core), scope); });
  co_return co_await std::move(pushing);
}

// ---- server profiles ---------------------------------------------------------------------

// The refusal of a second profile of an account that a profile of the user already syncs.
Status refuse_second(const std::optional<std::string>& holder) {
  if (!holder) return {};
  return fail(fmt::format("Эту учётку на этом сервере уже синхронизирует профиль «{}» — её хосты в нём; "
                          "второй профиль той же учётки остался бы пустым",
                          *holder));
}

asio::awaitable<Reply> profiles_server_connect(Call& call) {
  auto& param = call.rec<ProfileServerConnect>();
  const std::string current = call.conn->scope_for(*call.user).profile_id;
  // Asked before signing in, so a profile refused by its address leaves no trace on the
  // server either.
  if (auto invitation = vault::invite(param.url)) {
    auto looking = call.core().on_store([&] {
      return qs::syncing_profile(call.store(), call.user->id, current, invitation->base, param.username);
    });
    auto holder = co_await std::move(looking);
    QCO_CHECK(holder);
    auto refused = refuse_second(*holder);
    QCO_CHECK(refused);
  }
  auto connecting = qs::connect_account(context(call.conn->shared_core()).http, param.url, param.username, param.password,
                                    param.secret, param.code);
  auto connected = co_await std::move(connecting);
  QCO_CHECK(connected);
  if (const auto* setup = std::get_if<Setup>(&connected->entry)) co_return setup_reply(*setup);
  const auto& token = std::get<Token>(connected->entry);
  // Asked again as the server knows the account: another spelling of the address
  // (localhost for 127.0.0.1) reaches the same one.
  if (token.userId) {
    auto looking = call.core().on_store([&] {
      return qs::syncing_profile(call.store(), call.user->id, current, connected->base, param.username,
                                 *token.userId);
    });
    auto holder = co_await std::move(looking);
    QCO_CHECK(holder);
    auto refused = refuse_second(*holder);
    QCO_CHECK(refused);
  }

  // Blanks around the pass phrase are dropped, as sync.setPassphrase drops them: the same
  // phrase typed with a trailing blank opens the same vault in both places.
  model::ServerProfileSecret secret{connected->base, param.username, token.token,
                                    Secret(util::trim(param.passphrase.view())), token.userId};
  const std::string& user_id = call.user->id;
  auto creating = call.core().on_store([&] {
    Secret text = records::to_text(secret);
    return call.store().profiles().create(user_id, model::ProfileKind::Server, param.title, text.view());
  });
  auto profile = co_await std::move(creating);
  QCO_CHECK(profile);

  // The profile stays when its first pull fails; the page shows the pull's message.
  const Scope made = Scope::make(user_id, profile->id);
  auto core = call.conn->shared_core();
  auto pulling = in_turn(core, made, [&] { return qs::pull(context(core), made); });
  auto pulled = co_await std::move(pulling);
  QCO_CHECK(pulled);
  auto finishing = call.core().on_store([&]() -> Result<model::Profile> {
    QTRY(call.store().profiles().mark_synced(user_id, profile->id));
    return call.store().profiles().get(user_id, profile->id);
  });
  auto done = co_await std::move(finishing);
  QCO_CHECK(done);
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
  QCO_CHECK(profile);
  if (profile->kind == model::ProfileKind::Local) co_return fail("У локального профиля нечего обновлять");
  if (const auto* provider = cloud::provider_of(profile->kind)) {
    // The import stamps the profile itself; its counts are the answer.
    auto importing = cloud::import_account(call.conn->shared_core(), *provider, user_id, profile->id);
    co_return co_await std::move(importing);
  }

  const Scope scope = Scope::make(user_id, profile->id);
  auto core = call.conn->shared_core();
  auto syncing = in_turn(core, scope, [&] { return qs::pull_then_push(context(core), scope); });
  auto synced = co_await std::move(syncing);
  if (!synced) co_return synced;
  auto marking = call.core().on_store([&] { return call.store().profiles().mark_synced(user_id, profile->id); });
  auto marked = co_await std::move(marking);
  QCO_CHECK(marked);
  co_return synced;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<ServerConnect, &server_connect>("server.connect", {User, Params}));
  table.add(row<&server_forget>("server.forget", {User}));
  table.add(blocking_row<&server_status>("server.status", {User}));
  table.add(blocking_row<ServerPublish, &server_publish>("server.publish", {User, Params}));
  table.add(async_row<&server_peers>("server.peers", {Scope}));
  table.add(async_row<&sync_now>("sync.now", {Scope}));
  table.add(async_row<&sync_pull>("sync.pull", {Scope}));
  table.add(async_row<&sync_push>("sync.push", {Scope}));
  table.add(async_row<ProfileServerConnect, &profiles_server_connect>("profiles.serverConnect", {User, Params}));
  table.add(async_row<IdParam, &profiles_sync>("profiles.sync", {User, Params}));
}

}  // namespace quorl::engine::sync
