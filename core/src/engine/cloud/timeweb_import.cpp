/*
 * Brings the servers of a Timeweb account into a profile as hosts, and checks or probes a token.
 * import_timeweb reads the stored token, then the projects with their servers, all servers and the
 * dedicated machines, and only then calls reconcile on the store's thread. There a Reconciler
 * indexes the hosts imported before, updates or creates one for each server with an address, and
 * marks the ones it did not meet as gone. A failed step ends the work with its error.
 */
#include "engine/cloud/timeweb_import.hpp"

#include <map>
#include <set>
#include <utility>

#include "engine/cloud/outside.hpp"
#include "engine/core.hpp"
#include "exchange/host_input.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace quorl::engine::cloud {

namespace {

namespace tw = services::timeweb;

constexpr std::uint16_t kSshPort = 22;
constexpr std::string_view kGroupIcon = "folder";
constexpr std::string_view kGroupColor = "#5b8def";

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = util::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// One server of the account on its way into the profile.
struct Entry {
  // Refers into the Account, which must outlive the Entry.
  const std::string& name;
  std::string address;
  std::string origin_id;
  std::optional<std::string> group;
  std::optional<std::string> password;
};

// One run over a profile: load_index comes first, then place or skip for each server, and
// mark_gone last, since it treats every indexed host that place has not met as gone.
class Reconciler {
 public:
  Reconciler(store::Store& store, const store::Scope& scope) : store_(store), scope_(scope) {}

  Status load_index() {
    auto index = QTRY(store_.hosts().origin_index(scope_, model::OriginKind::Timeweb));
    // The index pairs host id with origin id; the map turns that round. It copies the strings,
    // because index is moved into index_ afterwards.
    for (auto& [host_id, origin_id] : index) by_origin_[origin_id] = host_id;
    index_ = std::move(index);
    return {};
  }

  // Updates the host already known by its origin id or creates one; either way its host id goes
  // into seen_ and one counter grows.
  Status place(Entry e) {
    if (auto found = by_origin_.find(e.origin_id); found != by_origin_.end()) {
      const std::string& host_id = found->second;
      std::optional<std::string_view> group;
      if (e.group) group = *e.group;
      QTRY(store_.hosts().refresh_origin(scope_, host_id, e.name, e.address, kSshPort, group));
      // Fills only an agent host that has no secret yet; the answer is not needed.
      if (e.password) QTRY(store_.hosts().adopt_origin_password(scope_, host_id, *e.password));
      seen_.insert(host_id);
      ++counts_.updated;
      return {};
    }
    auto input = exchange::origin_host_input(e.name, e.address, e.group, e.password);
    auto host = QTRY(store_.hosts().create(scope_, input, model::OriginKind::Timeweb, e.origin_id));
    seen_.insert(host.id);
    ++counts_.added;
    return {};
  }

  // Leaves nothing in seen_, so a host imported earlier for a server that now has no address is
  // marked gone as well.
  void skip() { ++counts_.skipped; }

  Status mark_gone() {
    // Walks the index taken at the start, so hosts created in this run are not candidates.
    for (const auto& [host_id, origin_id] : index_) {
      if (seen_.contains(host_id)) continue;
      QTRY(store_.hosts().mark_origin_gone(scope_, host_id));
      ++counts_.gone;
    }
    return {};
  }

  const Counts& counts() const { return counts_; }

 private:
  store::Store& store_;
  const store::Scope& scope_;
  std::vector<std::pair<std::string, std::string>> index_;
  std::map<std::string, std::string> by_origin_;
  std::set<std::string> seen_;
  Counts counts_;
};

}  // namespace

// Takes the first main IPv4 of a public network; a server with only IPv6 or private addresses
// gives none, and the import skips it.
std::optional<std::string> server_address(const tw::Server& server) {
  for (const auto& net : server.networks) {
    if (net.type != "public") continue;
    for (const auto& ip : net.ips) {
      if (ip.type == "ipv4" && ip.is_main) return ip.ip;
    }
  }
  return std::nullopt;
}

std::optional<std::string> dedicated_address(const tw::DedicatedServer& server) { return trimmed_text(server.ip); }

json::Value to_json(const Counts& counts) {
  json::Object out;
  out["added"] = counts.added;
  out["gone"] = counts.gone;
  out["skipped"] = counts.skipped;
  out["updated"] = counts.updated;
  return out;
}

Result<Counts> reconcile(store::Store& store, const store::Scope& scope, const Account& account) {
  std::map<std::int64_t, std::string> server_project;
  // A server listed under two projects ends in the later one, as the assignment overwrites; for a
  // repeated project id, try_emplace below keeps the first name.
  for (const auto& [server_id, name] : account.server_projects) server_project[server_id] = name;
  std::map<std::int64_t, std::string> project_names;
  for (const auto& p : account.projects) project_names.try_emplace(p.id, p.name);

  Reconciler r(store, scope);
  QTRY(r.load_index());
  for (const auto& s : account.servers) {
    auto address = server_address(s);
    if (!address) {
      r.skip();
      continue;
    }
    std::optional<std::string> group;
    if (auto p = server_project.find(s.id); p != server_project.end()) group = p->second;
    QTRY(r.place({s.name, std::move(*address), std::to_string(s.id), std::move(group), trimmed_text(s.root_pass)}));
  }
  for (const auto& d : account.dedicated) {
    auto address = dedicated_address(d);
    if (!address) {
      r.skip();
      continue;
    }
    std::optional<std::string> group;
    if (d.project_id) {
      if (auto p = project_names.find(*d.project_id); p != project_names.end()) group = p->second;
    }
    // The prefix keeps the two id ranges apart in the index: server 17 has origin "17", dedicated
    // machine 17 has "ded-17". With another prefix the next import would create new hosts and mark
    // the old ones gone.
    QTRY(r.place(
        {d.name, std::move(*address), "ded-" + std::to_string(d.id), std::move(group), trimmed_text(d.password)}));
  }
  QTRY(r.mark_gone());

  // One group per project, also for projects without servers; groups that exist keep
  // their look.
  for (const auto& p : account.projects) {
    // Read again for each project, so a group saved a moment ago is found: two projects with the
    // same name make one group.
    auto groups = QTRY(store.groups().list(scope));
    bool exists = false;
    for (const auto& g : groups) exists = exists || g.name == p.name;
    if (!exists) QTRY(store.groups().save(scope, model::HostGroup{p.name, std::string(kGroupIcon), std::string(kGroupColor)}));
  }
  // Comes last, so a run that failed on the way does not mark the profile as synced.
  QTRY(store.profiles().mark_synced(scope.user_id, scope.profile_id));
  return r.counts();
}

// Listing the projects is the test: the token is accepted when that request succeeds, and the list
// itself is dropped.
boost::asio::awaitable<Status> check_token(std::shared_ptr<Core> core, Secret token) {
  auto http = http_options(core);
  tw::Client client(std::move(token), core->part<tw::Endpoint>(), std::move(http));
  auto listing = client.projects();
  auto projects = co_await std::move(listing);
  QCO_CHECK(projects);
  co_return Status{};
}

boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, Secret token) {
  auto http = http_options(core);
  tw::Client client(std::move(token), core->part<tw::Endpoint>(), std::move(http));
  auto listing_projects = client.projects();
  auto projects = co_await std::move(listing_projects);
  QCO_CHECK(projects);
  auto listing_servers = client.servers();
  auto servers = co_await std::move(listing_servers);
  QCO_CHECK(servers);
  auto listing_dedicated = client.dedicated_servers();
  auto dedicated = co_await std::move(listing_dedicated);
  QCO_CHECK(dedicated);

  std::uint64_t ready = 0;
  // With 3 servers, one of them without a main public IPv4, and 2 dedicated machines with
  // addresses, ready is 2 + 2 = 4 and servers is 3 + 2 = 5.
  for (const auto& s : *servers) ready += server_address(s) ? 1 : 0;
  for (const auto& d : *dedicated) ready += dedicated_address(d) ? 1 : 0;
  json::Object out;
  out["projects"] = static_cast<std::uint64_t>(projects->size());
  out["ready"] = ready;
  out["servers"] = static_cast<std::uint64_t>(servers->size() + dedicated->size());
  co_return json::Value(std::move(out));
}

boost::asio::awaitable<Result<json::Value>> import_timeweb(std::shared_ptr<Core> core, std::string user_id,
                                                           std::string profile_id) {
  const auto scope = store::Scope::make(user_id, profile_id);
  auto reading = core->on_store([&]() -> Result<Secret> {
    auto profile = QTRY(core->store().profiles().get(scope.user_id, scope.profile_id));
    if (profile.kind != model::ProfileKind::Timeweb) return fail("Это не профиль Timeweb");
    return core->store().profiles().token(scope.user_id, scope.profile_id);
  });
  auto token = co_await std::move(reading);
  QCO_CHECK(token);

  // The token is used exactly as stored; the client's copy is wiped when it goes.
  auto http = http_options(core);
  tw::Client client(std::move(*token), core->part<tw::Endpoint>(), std::move(http));

  Account account;
  auto listing_projects = client.projects();
  auto projects = co_await std::move(listing_projects);
  QCO_CHECK(projects);
  account.projects = std::move(*projects);
  for (const auto& p : account.projects) {
    auto paging = client.get(tw::project_servers_path(p.id));
    auto page = co_await std::move(paging);
    QCO_CHECK(page);
    // reconcile takes a server's group from these pairs, so each id is kept with its project's
    // name.
    for (const auto& s : page->servers) account.server_projects.emplace_back(s.id, p.name);
  }
  auto listing_servers = client.servers();
  auto servers = co_await std::move(listing_servers);
  QCO_CHECK(servers);
  account.servers = std::move(*servers);
  auto listing_dedicated = client.dedicated_servers();
  auto dedicated = co_await std::move(listing_dedicated);
  QCO_CHECK(dedicated);
  account.dedicated = std::move(*dedicated);

  // The whole account is in memory by now, so a failed request above leaves the stored hosts as
  // they were.
  auto storing = core->on_store([&] { return reconcile(core->store(), scope, account); });
  auto counts = co_await std::move(storing);
  QCO_CHECK(counts);
  co_return to_json(*counts);
}

}  // namespace quorl::engine::cloud
