/*
 * Turns two GET requests to the proxy shop into typed results. Both public calls go through one
 * fetch, which builds the address with the key in its query. The balance reply is then decoded
 * through the record description, while the proxy list is walked by hand over the parsed JSON
 * tree, from its outer shape down to single fields. The hand-written readers answer only true or
 * false, so a bad field in one proxy fails the whole list without saying where it was.
 */
#include "shop/proxyline.hpp"

#include <array>
#include <utility>

#include "json/tree.hpp"

namespace quorl::shop::proxyline {

using records::custom;
using records::Node;
using records::Presence;
using records::read_number;
using records::Reader;
using records::RecordSpec;

namespace {

// The name its messages carry.
constexpr std::string_view kService = "ProxyLine";

constexpr std::string_view kRefused = "ProxyLine не признал токен: он неверный или отозван";
constexpr std::array<outside::SpecialStatus, 2> kSpecial{{{401, kRefused}, {403, kRefused}}};

// ---- the list, read by hand: every failure has one text --------------------------------

enum class Field { Id, Ip, PortHttp, PortSocks, User, Pass, Country, DateEnd, None };

// Matches keys exactly, case included. Several spellings lead to one Field, which is how
// read_proxy notices "ip" and "host" in the same object as a duplicate.
Field field_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, Field>, 17> kKeys{{
      {"id", Field::Id},
      {"ip", Field::Ip},
      {"host", Field::Ip},
      {"port_http", Field::PortHttp},
      {"http_port", Field::PortHttp},
      {"port_socks5", Field::PortSocks},
      {"port_socks", Field::PortSocks},
      {"socks_port", Field::PortSocks},
      {"user", Field::User},
      {"login", Field::User},
      {"username", Field::User},
      {"pass", Field::Pass},
      {"password", Field::Pass},
      {"country", Field::Country},
      {"date_end", Field::DateEnd},
      {"end_date", Field::DateEnd},
      {"expired_at", Field::DateEnd},
  }};
  for (const auto& [k, f] : kKeys) {
    if (k == key) return f;
  }
  return Field::None;
}

// 8080 passes, while 65536 or the string "8080" returns false. A null is a valid "no port": it
// succeeds and leaves the optional as it was.
bool read_port(const Node& n, std::optional<std::uint16_t>& out) {
  if (n.is_null()) return true;
  if (n.kind != Node::Kind::Uint || n.uint > 65535) return false;
  out = static_cast<std::uint16_t>(n.uint);
  return true;
}

bool read_text(const Node& n, std::optional<std::string>& out) {
  if (n.is_null()) return true;
  if (!n.is_string()) return false;
  out = std::string(n.string.data(), n.string.size());
  return true;
}

bool read_proxy(const Node& n, ShopProxy& out) {
  if (!n.is_object()) return false;
  // One slot for each Field from Id to DateEnd. None has index 8, past the end, so the check for
  // it must come before the indexing; a new Field goes before None and needs a larger array.
  std::array<bool, 8> seen{};
  for (const auto& m : n.members) {
    const Field f = field_of(std::string_view(m.key.data(), m.key.size()));
    if (f == Field::None) continue;
    auto& was = seen[static_cast<std::size_t>(f)];
    // The slot is marked before the value is looked at, so a null counts as well:
    // {"user":null,"login":"a"} is refused.
    if (was) return false;
    was = true;
    const Node& v = m.value;
    switch (f) {
      case Field::Id: out.id = json::to_value(v, {}); break;
      case Field::Ip:
        if (!v.is_string()) return false;
        out.ip.assign(v.string.data(), v.string.size());
        break;
      case Field::PortHttp:
        if (!read_port(v, out.port_http)) return false;
        break;
      case Field::PortSocks:
        if (!read_port(v, out.port_socks5)) return false;
        break;
      case Field::User:
        if (!read_text(v, out.user)) return false;
        break;
      case Field::Pass:
        if (v.is_null()) break;
        if (!v.is_string()) return false;
        out.pass = Secret(std::string_view(v.string.data(), v.string.size()));
        break;
      case Field::Country:
        if (!read_text(v, out.country)) return false;
        break;
      case Field::DateEnd:
        if (!read_text(v, out.date_end)) return false;
        break;
      case Field::None: break;
    }
  }
  // Only the id and the address are required. This tests that the keys were present, so an id of
  // null is enough; the address has already been checked to be a string.
  return seen[static_cast<std::size_t>(Field::Id)] && seen[static_cast<std::size_t>(Field::Ip)];
}

// On false, the vector may still hold the elements read before the bad one, so the caller must not
// use it.
bool read_array(const Node& n, std::vector<ShopProxy>& out) {
  if (!n.is_array()) return false;
  out.clear();
  for (const Node& item : n.items) {
    ShopProxy p;
    if (!read_proxy(item, p)) return false;
    out.push_back(std::move(p));
  }
  return true;
}

}  // namespace

// The string "12345" and the number 12345 give the same key, because a string loses its quotes
// here.
std::string external_id(const ShopProxy& proxy) {
  if (proxy.id.is_string()) return std::string(proxy.id.get_string());
  return json::write(proxy.id, json::Order::Declared);
}

// The description is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const RecordSpec<Balance>& record_spec(std::type_identity<Balance>) {
  static const RecordSpec<Balance> spec{
      "Balance",
      {custom<Balance>(
           "balance", Presence::Default, [](Balance& b, const Node& n, Reader& r) { return read_number(n, b.balance, r); },
           [](Balance& b) { b.balance = 0; }),
       custom<Balance>(
           "balance_partner", Presence::Default,
           [](Balance& b, const Node& n, Reader& r) { return read_number(n, b.balance_partner, r); },
           [](Balance& b) { b.balance_partner = 0; })},
      false};
  return spec;
}

Result<std::vector<ShopProxy>> read_proxy_list(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  std::vector<ShopProxy> out;
  if (read_array(*tree, out)) return out;
  if (tree->is_object()) {
    const Node* list = nullptr;
    int found = 0;
    for (const auto& m : tree->members) {
      const std::string_view key(m.key.data(), m.key.size());
      if (key == "data" || key == "proxies" || key == "result") {
        ++found;
        list = &m.value;
      }
    }
    // The wrapper keys are counted whatever their values are: {"data":[],"result":"ok"} has two
    // and fails, while {"count":0,"data":[]} has one and gives an empty list. The pointer leads
    // into the tree, which outlives this call.
    if (found == 1 && read_array(*list, out)) return out;
  }
  return fail(std::string(kNoListForm));
}

// endpoint_ must stay declared before client_, since the HTTP options built here refer to its
// anchors. The service client adds no authentication of its own, but it still holds the key, and
// fetch takes it from there.
Client::Client(Secret key, Endpoint endpoint, outside::HttpOptions http)
    : endpoint_(std::move(endpoint)),
      client_(kService, std::move(key), outside::with_anchors(std::move(http), endpoint_.anchors),
              outside::ServiceClient::Auth::None) {}

// The path is only a view and is read when the coroutine runs, so its text must live until the
// await is over; both callers pass literals.
boost::asio::awaitable<Result<std::string>> Client::fetch(std::string_view path) const {
  // The key is placed as it is; its control characters make the HTTP client refuse the
  // address before anything is sent, and no message or log line shows the address.
  std::string url = endpoint_.base;
  url.append(path);
  // "/api/proxies/?status=active" continues with "&key=", and "/api/balance/" with "?key=".
  url += path.find('?') == std::string_view::npos ? '?' : '&';
  url.append("key=");
  url.append(client_.key().view());
  auto requesting = client_.request(outside::HttpRequest::Method::Get, Secret(std::move(url)), {}, nullptr, kSpecial);
  co_return co_await std::move(requesting);
}

boost::asio::awaitable<Result<std::vector<ShopProxy>>> Client::proxies() const {
  auto fetching = fetch("/api/proxies/?status=active");
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  auto list = read_proxy_list(*text);
  // Only a reply that could not be read is reworded with the service's name; an error from the
  // fetch has already been returned above.
  if (!list) co_return fail(outside::unreadable_reply(kService, list.error().text()));
  co_return list;
}

boost::asio::awaitable<Result<Balance>> Client::balance() const {
  auto fetching = fetch("/api/balance/");
  auto text = co_await std::move(fetching);
  QCO_CHECK(text);
  co_return client_.read<Balance>(*text);
}

}  // namespace quorl::shop::proxyline
