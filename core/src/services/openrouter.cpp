/*
 * Sends requests to the OpenRouter API and turns the replies into answers, model lists and
 * balances. Each operation goes through `call`, which builds the address and the extra headers and
 * yields the raw text; the operation then reads that text into a record and picks out its result.
 * An error from either stage goes back to the caller unchanged. The methods are const and need no
 * order among themselves.
 */
#include "services/openrouter.hpp"

#include <array>
#include <utility>

namespace quorl::services::openrouter {

namespace {

// The size is part of the type, so it has to grow along with a new row.
constexpr std::array<SpecialStatus, 3> kSpecial{{
    {401, "OpenRouter не признал ключ: он неверный или отозван"},
    {402, "На ключе кончились деньги — пополните счёт OpenRouter"},
    {429, "OpenRouter просит подождать: слишком часто спрашиваем"},
}};

}  // namespace

Client::Client(Secret key, Endpoint endpoint, HttpOptions http)
    : client_(Service::OpenRouter, std::move(key), std::move(http)), endpoint_(std::move(endpoint)) {}

boost::asio::awaitable<Result<std::string>> Client::call(HttpRequest::Method method, std::string_view path,
                                                         const json::Value* body) const {
  // These headers come from the endpoint and go out with every request made here, whatever the
  // method.
  std::vector<HttpHeader> extra;
  extra.push_back({"HTTP-Referer", Secret(std::string_view(endpoint_.referer))});
  extra.push_back({"X-Title", Secret(std::string_view(endpoint_.title))});
  std::string url = endpoint_.base;
  url.append(path);
  auto requesting = client_.request(method, Secret(std::move(url)), std::move(extra), body, kSpecial);
  co_return co_await std::move(requesting);
}

boost::asio::awaitable<Result<std::string>> Client::complete(std::string model, std::vector<Message> messages,
                                                             bool reasoning) const {
  // `call` gets a pointer to this value, so it must stay a local that outlives the await below.
  const json::Value body = chat_body(model, messages, reasoning);
  auto calling = call(HttpRequest::Method::Post, "/chat/completions", &body);
  auto text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto reply = client_.read<ChatResponse>(*text);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  std::string answer = first_answer(*reply);
  // A reply that reads well but holds no text is an error, so a successful result is never an
  // empty string.
  if (answer.empty()) co_return fail(std::string(kEmptyAnswer));
  co_return answer;
}

boost::asio::awaitable<Result<std::vector<Model>>> Client::models() const {
  auto calling = call(HttpRequest::Method::Get, "/models", nullptr);
  auto text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto rows = client_.read<Models>(*text);
  if (!rows) co_return std::unexpected(std::move(rows).error());
  co_return model_list(std::move(*rows));
}

// The reply must also read as a `KeyInfo`; its contents are then dropped.
boost::asio::awaitable<Status> Client::check() const {
  auto calling = call(HttpRequest::Method::Get, "/key", nullptr);
  auto text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto info = client_.read<KeyInfo>(*text);
  if (!info) co_return std::unexpected(std::move(info).error());
  co_return Status{};
}

boost::asio::awaitable<Result<Balance>> Client::credits() const {
  auto calling = call(HttpRequest::Method::Get, "/credits", nullptr);
  auto text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto credits = client_.read<Credits>(*text);
  if (!credits) co_return std::unexpected(std::move(credits).error());
  Balance b;
  b.spent = credits->data.total_usage;
  // The remainder is computed here: 10 granted and 4 used leaves 6.
  b.left = credits->data.total_credits - credits->data.total_usage;
  b.granted = credits->data.total_credits;
  b.source = "credits";
  b.currency = "usd";
  co_return b;
}

// Unlike `credits`, the remainder is taken as reported, not computed; `source` tells the two kinds
// of balance apart.
boost::asio::awaitable<Result<Balance>> Client::key_info() const {
  auto calling = call(HttpRequest::Method::Get, "/key", nullptr);
  auto text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto info = client_.read<KeyInfo>(*text);
  if (!info) co_return std::unexpected(std::move(info).error());
  Balance b;
  b.spent = info->data.usage;
  b.left = info->data.limit_remaining;
  b.granted = info->data.limit;
  b.source = "key";
  b.currency = "usd";
  co_return b;
}

}  // namespace quorl::services::openrouter
