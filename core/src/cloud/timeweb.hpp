#pragma once
// The cloud provider's client: with an account's API token it lists the account's cloud
// servers, dedicated servers and projects, and the servers of one project. It changes
// nothing at the provider and keeps nothing. Records come back exactly as the provider sent
// them, read strictly: a missing required key, a key given twice, a wrong JSON type or a
// number with a fraction makes the whole reply unreadable. The provider below says which
// host a record becomes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud/provider.hpp"
#include "outside/http.hpp"
#include "outside/service.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::cloud::timeweb {

// Where the provider's API is (tests point it at a stand-in) and the roots its
// certificate is checked against (empty: the program's built-in set).
struct Endpoint {
  std::string base = "https://api.timeweb.cloud";
  std::string anchors;
};

struct Ip {
  std::string type;  // the engine looks for "ipv4"
  std::string ip;
  bool is_main = false;
};

struct Network {
  std::string type;      // the engine looks for "public"
  std::vector<Ip> ips;   // absent and null both read as none
};

struct Server {
  std::int64_t id = 0;
  std::string name;
  std::vector<Network> networks;  // absent reads as none; null is unreadable
  std::optional<std::string> root_pass;
};

struct DedicatedServer {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> ip;
  std::optional<std::string> password;
  std::optional<std::int64_t> project_id;
};

struct Project {
  std::int64_t id = 0;
  std::string name;
};

struct Meta {
  std::uint64_t total = 0;
};

struct Servers {
  std::vector<Server> servers;
  Meta meta;
};

struct DedicatedServers {
  std::vector<DedicatedServer> dedicated_servers;
  Meta meta;
};

struct Projects {
  std::vector<Project> projects;
};

const records::RecordSpec<Ip>& record_spec(std::type_identity<Ip>);
const records::RecordSpec<Network>& record_spec(std::type_identity<Network>);
const records::RecordSpec<Server>& record_spec(std::type_identity<Server>);
const records::RecordSpec<DedicatedServer>& record_spec(std::type_identity<DedicatedServer>);
const records::RecordSpec<Project>& record_spec(std::type_identity<Project>);
const records::RecordSpec<Meta>& record_spec(std::type_identity<Meta>);
const records::RecordSpec<Servers>& record_spec(std::type_identity<Servers>);
const records::RecordSpec<DedicatedServers>& record_spec(std::type_identity<DedicatedServers>);
const records::RecordSpec<Projects>& record_spec(std::type_identity<Projects>);

// Records per page and the most pages one listing asks for.
inline constexpr std::uint64_t kPageSize = 100;
inline constexpr std::uint64_t kMaxPages = 100;

// One client for one operation of a caller. Requests go one after another.
class Client {
 public:
  // `token` is used exactly as given: callers trim it first. A token with a control
  // character is refused by the HTTP client before anything is sent.
  Client(Secret token, Endpoint endpoint, outside::HttpOptions http);
  Client(const Client&) = delete;  // the HTTP settings point into the endpoint
  Client& operator=(const Client&) = delete;

  // One page at `path` (appended to the API origin) read as a server list.
  boost::asio::awaitable<Result<Servers>> get(std::string path) const;
  // Every cloud server, page after page (see kPageSize, kMaxPages).
  boost::asio::awaitable<Result<std::vector<Server>>> servers() const;
  boost::asio::awaitable<Result<std::vector<DedicatedServer>>> dedicated_servers() const;
  boost::asio::awaitable<Result<std::vector<Project>>> projects() const;

 private:
  boost::asio::awaitable<Result<std::string>> fetch(std::string path) const;
  // Every item of a paged list at `path` (the page's limit and offset appended), each page
  // read as `Page` and its items taken from `items`.
  template <class Page, class Item>
  boost::asio::awaitable<Result<std::vector<Item>>> all_pages(std::string_view path, std::vector<Item> Page::*items) const;
  Endpoint endpoint_;
  outside::ServiceClient client_;
};

// The page path of a project's servers.
std::string project_servers_path(std::int64_t project_id);

// The address a cloud server is reached at: the first address of type "ipv4" marked main
// in the first public network that has one; none when no network yields one.
std::optional<std::string> server_address(const Server& server);
// A dedicated server's address trimmed; none when absent or blank.
std::optional<std::string> dedicated_address(const DedicatedServer& server);

// The provider of "timeweb" profiles: cloud and dedicated servers with an address become
// hosts (SSH port 22, the root password when the provider gives one), grouped by project.
const Provider& provider();

}  // namespace quorl::cloud::timeweb
