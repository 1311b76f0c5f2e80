#pragma once
// A loopback HTTP(S) server that stands in for an outside web API: it records every
// request as it came (method, target, headers in their order, body) and answers as the
// test says, late, cut short or not at all when asked to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::testing {

struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The request as one text for comparing with a golden: "METHOD target", one line per
// header in order ("Host" with its port written as {port}), a blank line, the body.
std::string golden(const Recorded& r);

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // more headers
  std::chrono::milliseconds delay{0};  // before the head goes out
  // Send only this many bytes of the body (Content-Length still claims it all), then close.
  std::optional<std::size_t> cut_after;
  // After a cut body, hold the connection open this long before closing it.
  std::chrono::milliseconds stall{0};
};

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};
// A self-signed certificate for 127.0.0.1 and localhost, made once per test program.
const Certificate& test_certificate();

class StandIn {
 public:
  using Handler = std::function<Answer(const Recorded&)>;
  // With `tls`, the server speaks HTTPS with that certificate.
  explicit StandIn(Handler handler = {}, std::optional<Certificate> tls = std::nullopt);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" (or https) followed by `path`.
  std::string base(std::string_view path = "") const;
  void answer(Handler handler);
  // Answers every request with this one.
  void answer(Answer answer);
  std::vector<Recorded> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::testing
