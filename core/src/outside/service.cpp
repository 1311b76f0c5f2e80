/*
 * Turns one call to an outside service into an HTTP request and its outcome into either the raw
 * body text or a finished message that names the service. The client's key, name and HTTP settings
 * are only read by a request, so one client can send several. Parsing the body is a separate step
 * for the caller, and it reports failure in the same words as an oversized reply.
 */
#include "outside/service.hpp"

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::outside {

namespace {

constexpr std::size_t kBriefCodePoints = 300;
constexpr std::string_view kLogTarget = "quorl_core::services";

}  // namespace

std::string send_failure(std::string_view service, std::string_view reason) {
  return fmt::format("{} недоступен: {}", service, reason);
}

std::string unreadable_reply(std::string_view service, std::string_view reason) {
  return fmt::format("{} ответил непонятным: {}", service, reason);
}

std::string other_status(std::string_view service, long status, std::string_view body) {
  return fmt::format("{} ответил {}: {}", service, status, brief(body));
}

std::string brief(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  std::size_t pos = 0;
  std::size_t count = 0;
  // Steps by whole code points, so the cut never splits a multi-byte character.
  while (pos < trimmed.size() && count < kBriefCodePoints) {
    pos += util::next_code_point(trimmed, pos).length;
    ++count;
  }
  // Tests the position, not the count: a text of exactly 300 code points ends here uncut, while
  // one of 301 goes on to get the ellipsis.
  if (pos >= trimmed.size()) return std::string(trimmed);
  std::string out(trimmed.substr(0, pos));
  out += "…";
  return out;
}

HttpOptions with_anchors(HttpOptions http, std::string_view anchors) {
  if (!anchors.empty()) http.anchors = anchors;
  return http;
}

ServiceClient::ServiceClient(std::string_view service, Secret key, HttpOptions http, Auth auth)
    : service_(service), key_(std::move(key)), http_(std::move(http)), auth_(auth) {}

// `body` is read before the first suspension, but `special` and the client itself are used after
// it, so both must outlive the wait.
boost::asio::awaitable<Result<std::string>> ServiceClient::request(HttpRequest::Method method, Secret url,
                                                                   std::vector<HttpHeader> extra,
                                                                   const json::Value* body,
                                                                   std::span<const SpecialStatus> special) const {
  HttpRequest req;
  req.method = method;
  req.url = std::move(url);
  if (auth_ == Auth::Bearer) {
    std::string value = "Bearer ";
    value.append(key_.view());
    req.headers.push_back({"Authorization", Secret(std::move(value))});
  }
  req.headers.push_back({"Accept", Secret(std::string_view("application/json"))});
  for (auto& h : extra) req.headers.push_back(std::move(h));
  if (body != nullptr) {
    req.headers.push_back({"Content-Type", Secret(std::string_view("application/json"))});
    req.body = json::write(*body, json::Order::Sorted);
  }

  // The log names the service only: addresses may carry a key in their query.
  auto sending = http_send(std::move(req), http_);
  auto sent = co_await std::move(sending);
  // Checked before the general failure because the service did answer: calling it unavailable
  // would be untrue.
  if (!sent && is_reply_too_large(sent.error())) co_return fail(unreadable_reply(service_, sent.error().text()));
  if (!sent) {
    QLOG_INFO(kLogTarget, "{}: запрос не прошёл: {}", service_, sent.error().text());
    co_return fail(send_failure(service_, sent.error().text()));
  }
  QLOG_DEBUG(kLogTarget, "{}: ответ {}", service_, sent->status);
  // Runs before the 2xx test, so a listed 2xx status fails too; the first matching entry wins.
  for (const auto& s : special) {
    if (s.status == sent->status) co_return fail(std::string(s.message));
  }
  if (sent->status >= 200 && sent->status <= 299) co_return std::move(sent->body);
  co_return fail(other_status(service_, sent->status, sent->body));
}

}  // namespace quorl::outside
