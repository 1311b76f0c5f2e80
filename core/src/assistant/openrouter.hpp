#pragma once
// The OpenRouter gateway: chat answers, the model list, the key check, and the balance
// from the account's credits (management key) or from the key's own figures.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "assistant/gateway.hpp"
#include "outside/http.hpp"
#include "outside/service.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::assistant::openrouter {

// Where the gateway is and how the program introduces itself to it.
struct Endpoint {
  std::string base = "https://openrouter.ai/api/v1";
  std::string referer = "https://quorl.app";  // HTTP-Referer: the project's web address
  std::string title = "Orvanel";              // X-Title: the program's display name
};

class Client {
 public:
  Client(Secret key, Endpoint endpoint, outside::HttpOptions http);

  // The first choice's answer, trimmed; "Модель ответила пустотой — попробуйте ещё раз"
  // when it is empty.
  boost::asio::awaitable<Result<std::string>> complete(std::string model, std::vector<Message> messages,
                                                       bool reasoning) const;
  boost::asio::awaitable<Result<std::vector<Model>>> models() const;
  boost::asio::awaitable<Status> check() const;
  boost::asio::awaitable<Result<Balance>> credits() const;
  boost::asio::awaitable<Result<Balance>> key_info() const;

 private:
  boost::asio::awaitable<Result<std::string>> call(outside::HttpRequest::Method method, std::string_view path,
                                                   const json::Value* body) const;
  outside::ServiceClient client_;
  Endpoint endpoint_;
};

}  // namespace quorl::assistant::openrouter
