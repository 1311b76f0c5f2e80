// The system proxy and VPN methods over a real /rpc socket of a local core on a machine
// without the system's network tools: each answers an error that names the missing tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "server.hpp"
#include "support/rpc_client.hpp"

namespace quorl {
namespace {

// Starts a server in this process, calls its proxy and VPN methods through a socket client, and
// compares each error with its full text. The calls go through the same server and fail at
// different tools, depending on which program a method needs first. At the end one method that
// needs no system tool must still succeed. The client goes away before the server is stopped, and
// the data folder is removed last.
TEST(SystemRpc, MissingToolsAreNamed) {
#ifdef __APPLE__
  GTEST_SKIP() << "the system's tools are here";
#endif
  // The process id keeps the folders of test runs going on at the same time apart.
  const auto data = std::filesystem::temp_directory_path() / ("quorl-vpn-rpc-" + std::to_string(::getpid()));
  server::ServerConfig config;
  config.data_dir = data;
  config.local = true;
  config.ensure_user = true;
  config.threads = 2;
  auto started = server::start(std::move(config));
  ASSERT_TRUE(started) << started.error().text();
  {
    // The inner block ends this client's life before stop is called below.
    test::RpcSocket rpc(started->port());
    struct Case {
      const char* method;
      json::Value params;
      const char* want;
    } cases[] = {
        {"proxy.services", nullptr, "Не удалось спросить систему о сети: /usr/sbin/networksetup: такой программы здесь нет, она есть только в macOS"},
        {"proxy.set",
         json::Object{{"name", "Wi-Fi"},
                      {"config", json::Object{{"http", json::Object{{"on", false}}},
                                              {"https", json::Object{{"on", false}}},
                                              {"socks", json::Object{{"on", false}}}}}},
         "Не удалось спросить систему о сети: /usr/sbin/networksetup: такой программы здесь нет, она есть только в macOS"},
        {"vpn.list", nullptr, "Не удалось спросить систему о VPN: /usr/sbin/scutil: такой программы здесь нет, она есть только в macOS"},
        {"vpn.connect", json::Object{{"name", "Office"}, {"creds", json::Object{}}},
         "Не удалось выполнить scutil: /usr/sbin/scutil: такой программы здесь нет, она есть только в macOS"},
        {"vpn.export", json::Object{{"name", "Office"}},
         "Не удалось прочитать настройки сети: /usr/bin/plutil: такой программы здесь нет, она есть только в macOS"},
    };
    for (auto& c : cases) {
      // A failed method is an ordinary reply with the code "error", so the same connection serves
      // the next case.
      const auto a = rpc.call(c.method, c.params);
      EXPECT_FALSE(a.ok) << c.method;
      EXPECT_EQ(a.code, "error") << c.method;
      EXPECT_EQ(a.message, c.want) << c.method;
    }
    // /usr/bin/open exists on Debian, but it is another program: it is never run here.
    const auto created = rpc.call("vpn.create", json::Object{{"name", "A"}, {"kind", "ikev2"}, {"server", "s"}});
    EXPECT_EQ(created.message, "Не удалось открыть профиль: /usr/bin/open: такой программы здесь нет, она есть только в macOS");
    // The profile is written before the opener is tried, so a failed start must take the file away
    // again. The folder itself has to remain, since is_empty throws for a missing path.
    EXPECT_TRUE(std::filesystem::is_empty(data / "profiles"));
    // Building a document needs no outside program, so this works where vpn.create could not
    // finish.
    const auto profile = rpc.ok("vpn.profile", json::Object{{"name", "A"}, {"kind", "ikev2"}, {"server", "s"}});
    EXPECT_EQ(profile.at("fileName"), json::Value("A.mobileconfig"));
  }
  started->stop();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace quorl
