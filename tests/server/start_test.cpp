// The server over the real engine: a fresh data folder, the /rpc socket, and the login
// guard that auth.login shares with the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "server.hpp"

namespace quorl::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct RealEngine : ::testing::Test {
  std::filesystem::path data = std::filesystem::temp_directory_path() /
                               ("quorl-start-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  void TearDown() override { std::filesystem::remove_all(data); }

  std::string call(const std::string& frame) {
    ws.text(true);
    ws.write(asio::buffer(frame));
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
};

TEST_F(RealEngine, ServesRequestsAndCountsSignInMissesInTheSharedGuard) {
  ServerConfig config;
  config.data_dir = data;
  config.token = Secret(std::string("core-token"));
  auto server = start(std::move(config));
  ASSERT_TRUE(server.has_value()) << server.error().text();
  ASSERT_NE(server->port(), 0);

  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  ws.handshake("127.0.0.1", "/rpc?token=core-token");

  EXPECT_NE(call(R"({"id":1,"method":"auth.status"})").find(R"("id":1,"ok":true)"), std::string::npos);
  EXPECT_EQ(call(R"({"id":2,"method":"hosts.List"})"),
            R"({"error":{"code":"error","message":"неизвестный метод hosts.List"},"id":2,"ok":false})");

  // Five misses under spellings of one name lock it, whatever the password next time.
  const char* names[] = {"ann", "Ann", " ANN", "ann\\t", "aNn"};  // "\\t" is a JSON tab
  for (const char* name : names) {
    auto reply = call(std::string(R"({"id":3,"method":"auth.login","params":{"username":")") + name +
                      R"(","password":"wrong"}})");
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Слишком много попыток"), std::string::npos) << reply;
  }
  auto locked = call(R"({"id":4,"method":"auth.login","params":{"username":"ann","password":"wrong"}})");
  EXPECT_NE(locked.find(R"("message":"Слишком много попыток, ещё )"), std::string::npos) << locked;
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace quorl::server
