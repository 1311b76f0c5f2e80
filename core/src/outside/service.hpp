#pragma once
// The frame that every outside-service client shares: the client object (the caller's key
// and the HTTP settings of one call), one way to send a request, one way to read the
// reply, the four message shapes that name the service, and `brief`, which quotes a
// peer's text inside a message.
//
// Reading a reply, in this order: a status of the client's own table fails with that
// table's message whatever the body holds; a 2xx body is read strictly as the operation's
// record; any other status fails with "{S} ответил {status}: {brief of the body}".
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "outside/http.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::outside {

// A service goes by the name its messages carry ("OpenRouter", "Timeweb"), which its
// client gives: the frame knows no service of its own, so a new one touches only its area.

// "{S} недоступен: {reason}": no reply head arrived.
std::string send_failure(std::string_view service, std::string_view reason);
// "{S} ответил непонятным: {reason}": a 2xx body that is not the record.
std::string unreadable_reply(std::string_view service, std::string_view reason);
// "{S} ответил {status}: {brief(body)}".
std::string other_status(std::string_view service, long status, std::string_view body);

// The text trimmed of Unicode white space at both ends; past 300 code points, its first
// 300 followed by "…".
std::string brief(std::string_view text);

// The options with `anchors` in place of theirs when it is not empty (it must outlive them).
HttpOptions with_anchors(HttpOptions http, std::string_view anchors);

// A status that a client answers with a message of its own.
struct SpecialStatus {
  long status;
  std::string_view message;
};

// One client of one service for the length of one method call.
class ServiceClient {
 public:
  enum class Auth { Bearer, None };
  // `service` is the name (a literal: it must outlive the client).
  ServiceClient(std::string_view service, Secret key, HttpOptions http, Auth auth = Auth::Bearer);

  std::string_view service() const { return service_; }
  const Secret& key() const { return key_; }

  // Sends one request: Authorization (bearer key) and Accept first, then `extra` in
  // order; a body goes as JSON with its keys sorted. Gives the body of a 2xx reply, or
  // the message the frame's rules choose.
  boost::asio::awaitable<Result<std::string>> request(HttpRequest::Method method, Secret url,
                                                      std::vector<HttpHeader> extra, const json::Value* body,
                                                      std::span<const SpecialStatus> special) const;

  // The body read strictly as record R; "{S} ответил непонятным: {reason}" otherwise.
  template <class R>
  Result<R> read(std::string_view body) const {
    auto r = records::read_text<R>(body);
    if (!r) return fail(unreadable_reply(service_, r.error().text()));
    return r;
  }

 private:
  std::string_view service_;
  Secret key_;
  HttpOptions http_;
  Auth auth_;
};

}  // namespace quorl::outside
