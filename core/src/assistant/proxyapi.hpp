#pragma once
// The ProxyAPI gateway, billed in roubles: chat answers, the model list, the key check
// and the balance. No reasoning switch and no headers beyond the frame's.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "assistant/gateway.hpp"
#include "outside/http.hpp"
#include "outside/service.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::assistant::proxyapi {

struct Endpoint {
  std::string base = "https://api.proxyapi.ru/v1";                   // the OpenAI-compatible API
  std::string balance = "https://api.proxyapi.ru/proxyapi/balance";  // on the same host, outside the API
};

class Client {
 public:
  Client(Secret key, Endpoint endpoint, outside::HttpOptions http);

  boost::asio::awaitable<Result<std::string>> complete(std::string model, std::vector<Message> messages) const;
  boost::asio::awaitable<Result<std::vector<Model>>> models() const;
  boost::asio::awaitable<Status> check() const;
  boost::asio::awaitable<Result<Balance>> balance() const;

 private:
  outside::ServiceClient client_;
  Endpoint endpoint_;
};

}  // namespace quorl::assistant::proxyapi
