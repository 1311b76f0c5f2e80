/*
 * Reads a Timeweb account over its HTTP API and turns it into the provider-neutral Account. Record
 * specs describe the JSON shapes, Client fetches replies and parses them with those specs, and the
 * Timeweb class decides which records become machines and under which group. Each provider
 * operation builds its own Client and waits for one request before starting the next. The first
 * failed request or unreadable reply ends the operation with that error.
 */
#include "cloud/timeweb.hpp"

#include <array>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"

namespace quorl::cloud::timeweb {

using records::custom;
using records::Node;
using records::optional;
using records::Presence;
using records::Reader;
using records::RecordSpec;
using records::required;
using records::with_default;

namespace {

// The name its messages carry.
constexpr std::string_view kService = "Timeweb";

constexpr std::array<outside::SpecialStatus, 2> kSpecial{{
    {401, "Timeweb не признал токен: он неверный или отозван"},
    {403, "Токен есть, но читать серверы им нельзя — нужны права на просмотр"},
}};

// A whole number in the signed 64-bit range; a number written with a fraction or an
// exponent (1.0) and a string of digits are type errors.
bool read_i64(const Node& n, std::int64_t& out, Reader& r) {
  // Only the unsigned kind needs a range check: 9223372036854775807 passes, while
  // 9223372036854775808 is refused as an invalid value, not as a wrong type.
  switch (n.kind) {
    case Node::Kind::Uint:
      if (n.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return r.invalid_value(n, "i64");
      out = static_cast<std::int64_t>(n.uint);
      return true;
    case Node::Kind::Int: out = n.integer; return true;
    default: return r.invalid_type(n, "i64");
  }
}

// Builds a required integer field for a record's int64 member. The lambda copies the member
// pointer, since the spec that holds it outlives this call.
template <class T>
records::FieldSpec<T> id_field(std::string_view key, std::int64_t T::*member) {
  return custom<T>(key, Presence::Required, [member](T& t, const Node& n, Reader& r) { return read_i64(n, t.*member, r); });
}

}  // namespace

// The type_identity tag selects the overload for a record type. The spec is built once, at the
// first call, and the returned reference stays valid for later callers; the overloads below work
// the same way.
const RecordSpec<Ip>& record_spec(std::type_identity<Ip>) {
  static const RecordSpec<Ip> spec{
      "Ip", {required("type", &Ip::type), required("ip", &Ip::ip), required("is_main", &Ip::is_main)}, false};
  return spec;
}

const RecordSpec<Network>& record_spec(std::type_identity<Network>) {
  static const RecordSpec<Network> spec{
      "Network",
      {required("type", &Network::type),
       // Absent and null both mean no addresses; null never reaches the reader.
       custom<Network>("ips", Presence::Optional,
                       [](Network& net, const Node& n, Reader& r) {
                         return records::Codec<std::vector<Ip>>::read(n, net.ips, r);
                       })},
      false};
  return spec;
}

// Without a networks key the server is still read, with an empty list; server_address then finds
// nothing and the import counts it as skipped.
const RecordSpec<Server>& record_spec(std::type_identity<Server>) {
  static const RecordSpec<Server> spec{"Server",
                                       {id_field("id", &Server::id), required("name", &Server::name),
                                        with_default("networks", &Server::networks, std::vector<Network>{}),
                                        optional("root_pass", &Server::root_pass)},
                                       false};
  return spec;
}

const RecordSpec<DedicatedServer>& record_spec(std::type_identity<DedicatedServer>) {
  static const RecordSpec<DedicatedServer> spec{
      "DedicatedServer",
      {id_field("id", &DedicatedServer::id), required("name", &DedicatedServer::name),
       optional("ip", &DedicatedServer::ip), optional("password", &DedicatedServer::password),
       custom<DedicatedServer>("project_id", Presence::Optional,
                               [](DedicatedServer& d, const Node& n, Reader& r) {
                                 // Read into a plain integer first, because read_i64 cannot write
                                 // to an optional; project_id stays unset unless the value is
                                 // good.
                                 std::int64_t v = 0;
                                 if (!read_i64(n, v, r)) return false;
                                 d.project_id = v;
                                 return true;
                               })},
      false};
  return spec;
}

const RecordSpec<Project>& record_spec(std::type_identity<Project>) {
  static const RecordSpec<Project> spec{"Project", {id_field("id", &Project::id), required("name", &Project::name)},
                                        false};
  return spec;
}

// A missing total becomes 0, which all_pages takes as already reached, so the listing ends after
// that page.
const RecordSpec<Meta>& record_spec(std::type_identity<Meta>) {
  static const RecordSpec<Meta> spec{"Meta", {with_default("total", &Meta::total, std::uint64_t{0})}, false};
  return spec;
}

const RecordSpec<Servers>& record_spec(std::type_identity<Servers>) {
  static const RecordSpec<Servers> spec{
      "Servers", {required("servers", &Servers::servers), with_default("meta", &Servers::meta, Meta{})}, false};
  return spec;
}

const RecordSpec<DedicatedServers>& record_spec(std::type_identity<DedicatedServers>) {
  static const RecordSpec<DedicatedServers> spec{"DedicatedServers",
                                                 {required("dedicated_servers", &DedicatedServers::dedicated_servers),
                                                  with_default("meta", &DedicatedServers::meta, Meta{})},
                                                 false};
  return spec;
}

const RecordSpec<Projects>& record_spec(std::type_identity<Projects>) {
  static const RecordSpec<Projects> spec{"Projects", {required("projects", &Projects::projects)}, false};
  return spec;
}

std::string project_servers_path(std::int64_t project_id) {
  return fmt::format("/api/v1/projects/{}/resources/servers", project_id);
}

// endpoint_ is declared before client_ and so is built first. The anchors must come from the
// member: the parameter has been moved from by then and does not outlive the call, while the HTTP
// settings keep pointing at the anchors.
Client::Client(Secret token, Endpoint endpoint, outside::HttpOptions http)
    : endpoint_(std::move(endpoint)),
      client_(kService, std::move(token), outside::with_anchors(std::move(http), endpoint_.anchors)) {}

// The path is appended to the base with no separator added, so it has to bring its own leading
// slash. The result is the raw body; callers parse it, as they know the record type.
boost::asio::awaitable<Result<std::string>> Client::fetch(std::string path) const {
  std::string url = endpoint_.base;
  url.append(path);
  auto requesting = client_.request(outside::HttpRequest::Method::Get, Secret(std::move(url)), {}, nullptr, kSpecial);
  co_return co_await std::move(requesting);
}

boost::asio::awaitable<Result<Servers>> Client::get(std::string path) const {
  auto fetching = fetch(std::move(path));
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  co_return client_.read<Servers>(*text);
}

// Asks for pages at rising offsets until the collected count reaches the total given in the latest
// reply. With a total of 250 the offsets are 0, 100 and 200, and the loop ends with 250 items. The
// empty-page check stops it when the total promises more than the server delivers, and kMaxPages
// bounds it at 100 requests in any case. An error on a later page drops the items already
// collected.
template <class Page, class Item>
boost::asio::awaitable<Result<std::vector<Item>>> Client::all_pages(std::string_view path,
                                                                   std::vector<Item> Page::*items) const {
  std::vector<Item> all;
  for (std::uint64_t page = 0; page < kMaxPages; ++page) {
    auto fetching = fetch(fmt::format("{}?limit={}&offset={}", path, kPageSize, page * kPageSize));
    auto text = co_await std::move(fetching);
    QCO_CHECK(text);
    auto read = client_.read<Page>(*text);
    QCO_CHECK(read);
    auto& got = (*read).*items;
    const bool empty = got.empty();
    for (auto& item : got) all.push_back(std::move(item));
    if (empty || all.size() >= read->meta.total) break;
  }
  co_return all;
}

// Page and Item are deduced from the member pointer, here Servers and Server.
boost::asio::awaitable<Result<std::vector<Server>>> Client::servers() const {
  return all_pages("/api/v1/servers", &Servers::servers);
}

boost::asio::awaitable<Result<std::vector<DedicatedServer>>> Client::dedicated_servers() const {
  return all_pages("/api/v1/dedicated-servers", &DedicatedServers::dedicated_servers);
}

boost::asio::awaitable<Result<std::vector<Project>>> Client::projects() const {
  auto fetching = fetch("/api/v1/projects");
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  auto read = client_.read<Projects>(*text);
  QCO_CHECK(read);
  co_return std::move(read->projects);
}

// A public network without a main ipv4 address does not end the search: if the first has only ipv6
// and the second has a main ipv4, the second one's address is returned.
std::optional<std::string> server_address(const Server& server) {
  for (const auto& net : server.networks) {
    if (net.type != "public") continue;
    for (const auto& ip : net.ips) {
      if (ip.type == "ipv4" && ip.is_main) return ip.ip;
    }
  }
  return std::nullopt;
}

namespace {

// Gives absent and blank text one meaning, so callers test only for nullopt: a string of spaces
// yields none, " abc " yields "abc". Passwords pass through here as well as addresses.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = util::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

class Timeweb final : public Provider {
 public:
  model::ProfileKind kind() const override { return model::ProfileKind::Timeweb; }
  model::OriginKind origin() const override { return model::OriginKind::Timeweb; }
  std::string_view name() const override { return kService; }

  // Listing the projects is the whole check; the list itself is ignored, so an account without
  // projects passes.
  boost::asio::awaitable<Status> check_token(Secret token, cloud::Endpoint endpoint,
                                             outside::HttpOptions http) const override {
    Client client(std::move(token), {std::move(endpoint.base), std::move(endpoint.anchors)}, std::move(http));
    auto listing = client.projects();
    auto projects = co_await std::move(listing);
    QCO_CHECK(projects);
    co_return Status{};
  }

  boost::asio::awaitable<Result<json::Value>> probe(Secret token, cloud::Endpoint endpoint,
                                                    outside::HttpOptions http) const override {
    Client client(std::move(token), {std::move(endpoint.base), std::move(endpoint.anchors)}, std::move(http));
    auto listing_projects = client.projects();
    auto projects = co_await std::move(listing_projects);
    QCO_CHECK(projects);
    auto listing_servers = client.servers();
    auto servers = co_await std::move(listing_servers);
    QCO_CHECK(servers);
    auto listing_dedicated = client.dedicated_servers();
    auto dedicated = co_await std::move(listing_dedicated);
    QCO_CHECK(dedicated);

    // Uses the same address rules as read_account, so ready matches the machines an import of the
    // same data would bring. With 5 cloud servers, 4 of them addressed, and 2 dedicated, 1
    // addressed, servers is 7 and ready is 5.
    std::uint64_t ready = 0;
    for (const auto& s : *servers) ready += server_address(s) ? 1 : 0;
    for (const auto& d : *dedicated) ready += dedicated_address(d) ? 1 : 0;
    json::Object out;
    out["projects"] = static_cast<std::uint64_t>(projects->size());
    out["ready"] = ready;
    out["servers"] = static_cast<std::uint64_t>(servers->size() + dedicated->size());
    co_return json::Value(std::move(out));
  }

  // All requests finish before the Account is filled, so a failure at any of them returns an error
  // and never a partial account.
  boost::asio::awaitable<Result<Account>> read_account(Secret token, cloud::Endpoint endpoint,
                                                       outside::HttpOptions http) const override {
    // The token is used exactly as given; the client's copy is wiped when it goes.
    Client client(std::move(token), {std::move(endpoint.base), std::move(endpoint.anchors)}, std::move(http));
    auto listing_projects = client.projects();
    auto projects = co_await std::move(listing_projects);
    QCO_CHECK(projects);
    // A cloud server's project comes from the project's own listing (a later project
    // wins); a dedicated server names its project (the first of that id wins).
    std::map<std::int64_t, std::string> server_project;
    for (const auto& p : *projects) {
      auto paging = client.get(project_servers_path(p.id));
      auto page = co_await std::move(paging);
      QCO_CHECK(page);
      for (const auto& s : page->servers) server_project[s.id] = p.name;
    }
    auto listing_servers = client.servers();
    auto servers = co_await std::move(listing_servers);
    QCO_CHECK(servers);
    auto listing_dedicated = client.dedicated_servers();
    auto dedicated = co_await std::move(listing_dedicated);
    QCO_CHECK(dedicated);

    std::map<std::int64_t, std::string> project_names;
    for (const auto& p : *projects) project_names.try_emplace(p.id, p.name);
    Account account;
    for (const auto& s : *servers) {
      auto address = server_address(s);
      if (!address) {
        ++account.skipped;
        continue;
      }
      std::optional<std::string> group;
      // A server found in no project's listing is still imported, just without a group.
      if (auto p = server_project.find(s.id); p != server_project.end()) group = p->second;
      account.machines.push_back(
          {s.name, std::move(*address), std::to_string(s.id), std::move(group), trimmed_text(s.root_pass)});
    }
    for (const auto& d : *dedicated) {
      auto address = dedicated_address(d);
      if (!address) {
        ++account.skipped;
        continue;
      }
      std::optional<std::string> group;
      // A project id that is not among the listed projects also leaves the group empty.
      if (d.project_id) {
        if (auto p = project_names.find(*d.project_id); p != project_names.end()) group = p->second;
      }
      // Cloud and dedicated ids are separate fields that may hold the same number; the prefix
      // keeps cloud server 42 ("42") and dedicated server 42 ("ded-42") apart. It is part of the
      // stored origin id, so it has to stay the same between imports.
      account.machines.push_back(
          {d.name, std::move(*address), "ded-" + std::to_string(d.id), std::move(group), trimmed_text(d.password)});
    }
    // Moves the names out of projects, so it has to stay after the loops that read them; both maps
    // hold their own copies.
    for (auto& p : *projects) account.groups.push_back(std::move(p.name));
    co_return account;
  }
};

}  // namespace

// Unlike server_address, this checks no address type: whatever non-blank text the record carries
// counts.
std::optional<std::string> dedicated_address(const DedicatedServer& server) { return trimmed_text(server.ip); }

const Provider& provider() {
  static const Timeweb timeweb;
  return timeweb;
}

}  // namespace quorl::cloud::timeweb
