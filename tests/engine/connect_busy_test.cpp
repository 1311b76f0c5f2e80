// Signing in to a sync server that is busy checking passwords: the answer "busy" with
// Retry-After is asked again within ten seconds before it is shown; any other answer is
// shown at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace quorl::engine {
namespace {

using testing::Harness;

constexpr std::string_view kBusy = "сервер занят проверкой паролей, повторите через секунду";

// A stand-in sync server on loopback: /store/hello answers as one; the first `busy`
// sign-ins are answered 503 with `retry_after` (none: no Retry-After), the next with a
// token. One request per connection.
class BusyServer {
 public:
  BusyServer(int busy, std::string retry_after) : busy_(busy), retry_after_(std::move(retry_after)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BusyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int sign_ins() const { return sign_ins_.load(); }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      for (;;) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          const auto at = in.find("Content-Length: ");
          const std::size_t length = at != std::string::npos && at < end ? std::stoul(in.substr(at + 16)) : 0;
          if (in.size() >= end + 4 + length) break;
        }
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string status = "200 OK", extra, body;
      if (in.starts_with("GET /store/hello")) {
        body = R"({"server":"orvanel","version":"1.2.10","canRegister":false})";
      } else if (sign_ins_++ < busy_) {
        status = "503 Service Unavailable";
        if (!retry_after_.empty()) extra = "Retry-After: " + retry_after_ + "\r\n";
        body = std::string(kBusy);
      } else {
        body = R"({"token":"t0k3n"})";
      }
      const std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" + extra +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  int busy_;
  std::string retry_after_;
  std::atomic<int> sign_ins_{0};
  std::thread thread_;
};

TEST(ServerConnect, ABusyServerIsAskedAgainAsItSaysWithinTenSeconds) {
  struct Case {
    const char* what;
    int busy;
    std::string retry_after;
    int sign_ins;        // asked this many times
    std::string error;   // "" for a sign-in that went through
  };
  const Case cases[] = {
      {"busy twice, then in", 2, "1", 3, ""},
      {"busy without Retry-After: shown at once", 1, "", 1, std::string(kBusy)},
      {"a wait past ten seconds: shown at once", 1, "11", 1, std::string(kBusy)},
  };
  for (const auto& c : cases) {
    BusyServer server(c.busy, c.retry_after);
    Harness h;
    auto client = h.signed_in();
    const auto error = client.error_of(
        "server.connect", R"({"url":")" + server.url() + R"(","username":"ann","password":"password1","code":"123456"})");
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(server.sign_ins(), c.sign_ins) << c.what;
  }
}

}  // namespace
}  // namespace quorl::engine
