#include "assistant/openrouter.hpp"

#include <array>
#include <utility>

namespace quorl::assistant::openrouter {

namespace {

// The name its messages carry.
constexpr std::string_view kService = "OpenRouter";

constexpr std::array<outside::SpecialStatus, 3> kSpecial{{
    {401, "OpenRouter не признал ключ: он неверный или отозван"},
    {402, "На ключе кончились деньги — пополните счёт OpenRouter"},
    {429, "OpenRouter просит подождать: слишком часто спрашиваем"},
}};

}  // namespace

Client::Client(Secret key, Endpoint endpoint, outside::HttpOptions http)
    : client_(kService, std::move(key), std::move(http)), endpoint_(std::move(endpoint)) {}

boost::asio::awaitable<Result<std::string>> Client::call(outside::HttpRequest::Method method, std::string_view path,
                                                         const json::Value* body) const {
  std::vector<outside::HttpHeader> extra;
  extra.push_back({"HTTP-Referer", Secret(std::string_view(endpoint_.referer))});
  extra.push_back({"X-Title", Secret(std::string_view(endpoint_.title))});
  std::string url = endpoint_.base;
  url.append(path);
  auto requesting = client_.request(method, Secret(std::move(url)), std::move(extra), body, kSpecial);
  co_return co_await std::move(requesting);
}

boost::asio::awaitable<Result<std::string>> Client::complete(std::string model, std::vector<Message> messages,
                                                             bool reasoning) const {
  const json::Value body = chat_body(model, messages, reasoning);
  auto calling = call(outside::HttpRequest::Method::Post, "/chat/completions", &body);
  auto text = co_await std::move(calling);
  QCO_CHECK(text);
  auto reply = client_.read<ChatResponse>(*text);
  QCO_CHECK(reply);
  std::string answer = first_answer(*reply);
  if (answer.empty()) co_return fail(std::string(kEmptyAnswer));
  co_return answer;
}

boost::asio::awaitable<Result<std::vector<Model>>> Client::models() const {
  auto calling = call(outside::HttpRequest::Method::Get, "/models", nullptr);
  auto text = co_await std::move(calling);
  QCO_CHECK(text);
  auto rows = client_.read<Models>(*text);
  QCO_CHECK(rows);
  co_return model_list(std::move(*rows));
}

boost::asio::awaitable<Status> Client::check() const {
  auto calling = call(outside::HttpRequest::Method::Get, "/key", nullptr);
  auto text = co_await std::move(calling);
  QCO_CHECK(text);
  auto info = client_.read<KeyInfo>(*text);
  QCO_CHECK(info);
  co_return Status{};
}

boost::asio::awaitable<Result<Balance>> Client::credits() const {
  auto calling = call(outside::HttpRequest::Method::Get, "/credits", nullptr);
  auto text = co_await std::move(calling);
  QCO_CHECK(text);
  auto credits = client_.read<Credits>(*text);
  QCO_CHECK(credits);
  Balance b;
  b.spent = credits->data.total_usage;
  b.left = credits->data.total_credits - credits->data.total_usage;
  b.granted = credits->data.total_credits;
  b.source = "credits";
  b.currency = "usd";
  co_return b;
}

boost::asio::awaitable<Result<Balance>> Client::key_info() const {
  auto calling = call(outside::HttpRequest::Method::Get, "/key", nullptr);
  auto text = co_await std::move(calling);
  QCO_CHECK(text);
  auto info = client_.read<KeyInfo>(*text);
  QCO_CHECK(info);
  Balance b;
  b.spent = info->data.usage;
  b.left = info->data.limit_remaining;
  b.granted = info->data.limit;
  b.source = "key";
  b.currency = "usd";
  co_return b;
}

}  // namespace quorl::assistant::openrouter
