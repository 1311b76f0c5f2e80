#pragma once
// The ProxyAPI gateway, billed in roubles: chat answers, the model list, the key check
// and the balance. No reasoning switch and no headers beyond the frame's.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/gateway.hpp"
#include "services/http.hpp"
#include "services/service.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::services::proxyapi {

struct Endpoint {
  std::string base = "https://api.proxyapi.ru/v1";                   // the OpenAI-compatible API
  std::string balance = "https://api.proxyapi.ru/proxyapi/balance";  // on the same host, outside the API
};

class Client {
 public:
  Client(Secret key, Endpoint endpoint, HttpOptions http);

  boost::asio::awaitable<Result<std::string>> complete(std::string model, std::vector<Message> messages) const;
  boost::asio::awaitable<Result<std::vector<Model>>> models() const;
  boost::asio::awaitable<Status> check() const;
  boost::asio::awaitable<Result<Balance>> balance() const;

 private:
  ServiceClient client_;
  Endpoint endpoint_;
};

}  // namespace quorl::services::proxyapi
