#include "assistant/proxyapi.hpp"

#include <array>
#include <utility>

namespace quorl::assistant::proxyapi {

namespace {

// The name its messages carry.
constexpr std::string_view kService = "ProxyAPI";

constexpr std::string_view kRefused = "ProxyAPI не признал ключ: он неверный или отозван";

constexpr std::array<outside::SpecialStatus, 3> kApiSpecial{{
    {401, kRefused},
    {402, "На ключе кончились деньги — пополните счёт ProxyAPI"},
    {429, "ProxyAPI просит подождать: слишком часто спрашиваем"},
}};

constexpr std::array<outside::SpecialStatus, 2> kBalanceSpecial{{
    {401, kRefused},
    {403, "Доступ к остатку не включён для этого ключа — включите его в личном кабинете ProxyAPI"},
}};

Secret address(std::string_view base, std::string_view path) {
  std::string url(base);
  url.append(path);
  return Secret(std::move(url));
}

}  // namespace

Client::Client(Secret key, Endpoint endpoint, outside::HttpOptions http)
    : client_(kService, std::move(key), std::move(http)), endpoint_(std::move(endpoint)) {}

boost::asio::awaitable<Result<std::string>> Client::complete(std::string model, std::vector<Message> messages) const {
  const json::Value body = chat_body(model, messages, false);
  auto requesting =
      client_.request(outside::HttpRequest::Method::Post, address(endpoint_.base, "/chat/completions"), {}, &body, kApiSpecial);
  auto text = co_await std::move(requesting);
  QCO_CHECK(text);
  auto reply = client_.read<ChatResponse>(*text);
  QCO_CHECK(reply);
  std::string answer = first_answer(*reply);
  if (answer.empty()) co_return fail(std::string(kEmptyAnswer));
  co_return answer;
}

boost::asio::awaitable<Result<std::vector<Model>>> Client::models() const {
  auto requesting =
      client_.request(outside::HttpRequest::Method::Get, address(endpoint_.base, "/models"), {}, nullptr, kApiSpecial);
  auto text = co_await std::move(requesting);
  QCO_CHECK(text);
  auto rows = client_.read<Models>(*text);
  QCO_CHECK(rows);
  co_return model_list(std::move(*rows));
}

boost::asio::awaitable<Status> Client::check() const {
  auto listing = models();
  auto listed = co_await std::move(listing);
  QCO_CHECK(listed);
  co_return Status{};
}

boost::asio::awaitable<Result<Balance>> Client::balance() const {
  auto requesting = client_.request(outside::HttpRequest::Method::Get, Secret(std::string_view(endpoint_.balance)), {},
                                    nullptr, kBalanceSpecial);
  auto text = co_await std::move(requesting);
  QCO_CHECK(text);
  auto reply = client_.read<BalanceResponse>(*text);
  QCO_CHECK(reply);
  Balance b;
  b.spent = 0;
  b.left = reply->balance;
  b.source = "key";
  b.currency = "rub";
  co_return b;
}

}  // namespace quorl::assistant::proxyapi
