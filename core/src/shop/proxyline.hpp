#pragma once
// The proxy shop's client: with the shop account's API key it fetches the account's active
// proxies and its balance. It changes nothing at the shop and keeps nothing; which stored
// proxy a shop proxy becomes is the engine's choice.
//
// Unlike the other services the key travels in the query ("key=..."), so no address is
// ever written to the log or into a message, and a 401 and a 403 both mean a refused key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "outside/http.hpp"
#include "outside/service.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::shop::proxyline {

// Where the shop's panel API is (tests point it at a stand-in) and the roots its
// certificate is checked against (empty: the program's built-in set).
struct Endpoint {
  std::string base = "https://panel.proxyline.net";
  std::string anchors;
};

// One proxy bought at the shop, as the shop sent it. Each field has several spellings in
// the shop's replies; two spellings of one field in one object make it unreadable.
struct ShopProxy {
  json::Value id;  // any JSON value
  std::string ip;  // "ip" or "host"
  std::optional<std::uint16_t> port_http;    // "port_http", "http_port"
  std::optional<std::uint16_t> port_socks5;  // "port_socks5", "port_socks", "socks_port"
  std::optional<std::string> user;           // "user", "login", "username"
  std::optional<Secret> pass;                // "pass", "password"
  std::optional<std::string> country;
  std::optional<std::string> date_end;       // "date_end", "end_date", "expired_at"; not parsed
};

// The key under which the engine stores the proxy: a string id as it is, any other id
// as its compact JSON text (12345, null, {"a":1}).
std::string external_id(const ShopProxy& proxy);

struct Balance {
  double balance = 0;
  double balance_partner = 0;
};
const records::RecordSpec<Balance>& record_spec(std::type_identity<Balance>);

inline constexpr std::string_view kNoListForm = "data did not match any variant of untagged enum ProxyList";

// The proxy list: a bare array of proxies, or an object holding the array under exactly
// one of "data", "proxies", "result". Any other shape, or one bad element, fails with
// kNoListForm (a syntax error with the JSON reader's text and position).
Result<std::vector<ShopProxy>> read_proxy_list(std::string_view text);

class Client {
 public:
  Client(Secret key, Endpoint endpoint, outside::HttpOptions http);
  Client(const Client&) = delete;  // the HTTP settings point into the endpoint
  Client& operator=(const Client&) = delete;

  boost::asio::awaitable<Result<std::vector<ShopProxy>>> proxies() const;
  boost::asio::awaitable<Result<Balance>> balance() const;

 private:
  boost::asio::awaitable<Result<std::string>> fetch(std::string_view path) const;
  Endpoint endpoint_;
  outside::ServiceClient client_;
};

}  // namespace quorl::shop::proxyline
