/*
 * Reads servers, dedicated servers and projects from the Timeweb API. The `record_spec` functions
 * describe how each JSON object maps to a record, and the client's methods use them through
 * `client_.read`. Every request is a GET made by `fetch`; the two server lists are gathered page
 * by page, while `get` and `projects` make a single request. The methods are const and need no
 * order among themselves.
 */
#include "services/timeweb.hpp"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace quorl::services::timeweb {

using records::custom;
using records::Node;
using records::optional;
using records::Presence;
using records::Reader;
using records::RecordSpec;
using records::required;
using records::with_default;

namespace {

// `fetch` hands this table to every request, so a 403 gets the same text whichever list was asked
// for.
constexpr std::array<SpecialStatus, 2> kSpecial{{
    {401, "Timeweb не признал токен: он неверный или отозван"},
    {403, "Токен есть, но читать серверы им нельзя — нужны права на просмотр"},
}};

// A whole number in the signed 64-bit range; a number written with a fraction or an
// exponent (1.0) and a string of digits are type errors.
bool read_i64(const Node& n, std::int64_t& out, Reader& r) {
  switch (n.kind) {
    case Node::Kind::Uint:
      // Checked before the cast, which would otherwise change the number: 9223372036854775807
      // passes, 9223372036854775808 is refused as a bad value rather than a bad type.
      if (n.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return r.invalid_value(n, "i64");
      out = static_cast<std::int64_t>(n.uint);
      return true;
    case Node::Kind::Int: out = n.integer; return true;
    default: return r.invalid_type(n, "i64");
  }
}

// Makes a required field that follows the rules of `read_i64`. The member pointer is captured by
// value, so the reader stays valid after this function returns.
template <class T>
records::FieldSpec<T> id_field(std::string_view key, std::int64_t T::*member) {
  return custom<T>(key, Presence::Required, [member](T& t, const Node& n, Reader& r) { return read_i64(n, t.*member, r); });
}

}  // namespace

// The spec is built on the first call and shared from then on; as a static local it is initialised
// once even with several threads, and the returned reference stays valid.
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
                         // The list is handed to the vector's own reader, which fills `net.ips` in
                         // place.
                         return records::Codec<std::vector<Ip>>::read(n, net.ips, r);
                       })},
      false};
  return spec;
}

// A server without `networks` reads as one with an empty list, while a missing `id` or `name`
// fails the read.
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
                                 // Read into a local first, so `project_id` is set only after the
                                 // number has been accepted.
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

// A missing `total` reads as 0, which the page loops below take as already reached, so they stop
// after the first page.
const RecordSpec<Meta>& record_spec(std::type_identity<Meta>) {
  static const RecordSpec<Meta> spec{"Meta", {with_default("total", &Meta::total, std::uint64_t{0})}, false};
  return spec;
}

// Without `meta` the reply still reads, and its total is then 0 as well.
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

// Gives the path alone, without the host: project 42 becomes
// /api/v1/projects/42/resources/servers.
std::string project_servers_path(std::int64_t project_id) {
  return fmt::format("/api/v1/projects/{}/resources/servers", project_id);
}

// `with_anchors` reads `endpoint_.anchors`, so `endpoint_` must be initialised first. Members are
// initialised in the order of their declaration in the class, not of this list, so `endpoint_` has
// to stay declared before `client_`.
Client::Client(Secret token, Endpoint endpoint, HttpOptions http)
    : endpoint_(std::move(endpoint)),
      client_(Service::Timeweb, std::move(token), with_anchors(std::move(http), endpoint_.anchors)) {}

boost::asio::awaitable<Result<std::string>> Client::fetch(std::string path) const {
  std::string url = endpoint_.base;
  // Base and path are joined as they are, with no separator added, so the path brings its own
  // leading slash.
  url.append(path);
  auto requesting = client_.request(HttpRequest::Method::Get, Secret(std::move(url)), {}, nullptr, kSpecial);
  co_return co_await std::move(requesting);
}

// Returns the one reply whole, `meta` included, and does not go on to further pages.
boost::asio::awaitable<Result<Servers>> Client::get(std::string path) const {
  auto fetching = fetch(std::move(path));
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  co_return client_.read<Servers>(*text);
}

boost::asio::awaitable<Result<std::vector<Server>>> Client::servers() const {
  std::vector<Server> all;
  // The offset counts rows, not pages. If a page held 100 rows and the total were 250, the offsets
  // would be 0, 100 and 200, and the loop would end with 250 rows gathered. `kMaxPages` bounds the
  // loop whatever total the server reports.
  for (std::uint64_t page = 0; page < kMaxPages; ++page) {
    auto fetching = fetch(fmt::format("/api/v1/servers?limit={}&offset={}", kPageSize, page * kPageSize));
    auto text = co_await std::move(fetching);
    QCO_CHECK(text);
    auto read = client_.read<Servers>(*text);
    QCO_CHECK(read);
    const bool empty = read->servers.empty();
    for (auto& s : read->servers) all.push_back(std::move(s));
    // An empty page ends the loop even when the total promises more, since further offsets would
    // bring nothing new. The total is taken from the latest page, so a list that changes meanwhile
    // is measured by its newest count.
    if (empty || all.size() >= read->meta.total) break;
  }
  co_return all;
}

// Pages through the list by the same rules as `servers`, but with a record of its own, because the
// rows come under another key. A change to the stop condition belongs in both loops.
boost::asio::awaitable<Result<std::vector<DedicatedServer>>> Client::dedicated_servers() const {
  std::vector<DedicatedServer> all;
  for (std::uint64_t page = 0; page < kMaxPages; ++page) {
    auto fetching = fetch(fmt::format("/api/v1/dedicated-servers?limit={}&offset={}", kPageSize, page * kPageSize));
    auto text = co_await std::move(fetching);
    QCO_CHECK(text);
    auto read = client_.read<DedicatedServers>(*text);
    QCO_CHECK(read);
    const bool empty = read->dedicated_servers.empty();
    for (auto& s : read->dedicated_servers) all.push_back(std::move(s));
    if (empty || all.size() >= read->meta.total) break;
  }
  co_return all;
}

boost::asio::awaitable<Result<std::vector<Project>>> Client::projects() const {
  auto fetching = fetch("/api/v1/projects");
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  auto read = client_.read<Projects>(*text);
  QCO_CHECK(read);
  // `projects` is a member of a local, which is not moved from implicitly; without the move the
  // whole list would be copied.
  co_return std::move(read->projects);
}

}  // namespace quorl::services::timeweb
