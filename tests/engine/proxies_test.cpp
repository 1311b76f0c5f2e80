// The proxy and network-setting methods through the channel's path: their gates, the
// probe's answer and what it stores, and the tunnel's state without a tunnel.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace quorl::engine {
namespace {

using testing::CoreOptions;
using testing::Harness;
using testing::J;

TEST(ProxyMethods, GatesComeFirst) {
  // A core elsewhere, without the desktop's local user: channels start signed out.
  Harness elsewhere(CoreOptions{.local = false, .ensure_user = false});
  auto nobody = elsewhere.client();
  for (const char* m : {"proxy.list", "proxy.checkAll", "net.list", "tunnel.state", "tunnel.stop"})
    EXPECT_EQ(nobody.error_of(m, "null"), "Нужно войти") << m;
  EXPECT_EQ(nobody.error_of("tunnel.start", "[]"), "Нужно войти");
  // Saved passwords only leave the desktop's own core, whatever the parameters.
  auto remote = elsewhere.signed_in();
  EXPECT_EQ(remote.error_of("net.secrets", "[]"), "Пароли доступны только встроенному ядру");
  EXPECT_EQ(remote.error_of("tunnel.start", "[]"), "неверные параметры: invalid length 0, expected struct TunnelStart with 3 elements");
}

TEST(ProxyMethods, ChecksStoreWhatTheProbeFound) {
  Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(c.ok("proxy.checkAll"), J("[]"));
  EXPECT_EQ(c.error_of("proxy.check", R"({"id":"none"})"), "Прокси не найден");

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor open(io, {boost::asio::ip::address_v4::loopback(), 0});
  std::uint16_t gone_port = 0;
  {
    boost::asio::ip::tcp::acceptor gone(io, {boost::asio::ip::address_v4::loopback(), 0});
    gone_port = gone.local_endpoint().port();
  }
  const auto save = [&](std::string label, int port) {
    return c.ok("proxy.save", R"({"proxy":{"label":")" + label + R"(","protocol":"socks5","host":"127.0.0.1","port":)" +
                                   std::to_string(port) + "}}");
  };
  const auto b = save("b live", open.local_endpoint().port());
  const auto a = save("A gone", gone_port);
  EXPECT_EQ(b.at("status"), J("\"unknown\""));
  EXPECT_FALSE(b.as_object().contains("checkedAt"));

  const auto one = c.ok("proxy.check", R"({"id":")" + std::string(a.at("id").as_string()) + "\"}");
  EXPECT_EQ(one, (json::Value(json::Object{{"id", a.at("id")}, {"status", "dead"}})));
  // Every proxy in label order (without case), one after the other.
  const auto all = c.ok("proxy.checkAll");
  EXPECT_EQ(all, (json::Value(json::Array{json::Object{{"id", a.at("id")}, {"status", "dead"}},
                                          json::Object{{"id", b.at("id")}, {"status", "alive"}}})));
  const auto listed = c.ok("proxy.list");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(listed.at(1).at("status"), J("\"alive\""));
  EXPECT_TRUE(listed.at(1).as_object().contains("checkedAt"));

  EXPECT_EQ(c.ok("proxy.delete", R"({"id":")" + std::string(a.at("id").as_string()) + "\"}"), J("null"));
  EXPECT_EQ(c.ok("proxy.list").as_array().size(), 1u);
  EXPECT_EQ(c.ok("tunnel.state"), J("null"));
  EXPECT_EQ(c.ok("tunnel.stop"), J("null"));
}

}  // namespace
}  // namespace quorl::engine
