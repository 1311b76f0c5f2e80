// A cloud profile and the proxy shop over /rpc of a real core server, against loopback
// stand-ins of both APIs: a profile created with a token imports the account's servers as
// hosts, a probe counts them, and the shop's proxies land in the profile's proxy list.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/timeweb.hpp"
#include "engine/core.hpp"
#include "engine/engine.hpp"
#include "fixtures/temp_dir.hpp"
#include "guard.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "shop/proxyline.hpp"
#include "stand_in.hpp"
#include "store/store.hpp"
#include "support/rpc_client.hpp"

namespace quorl::cloud {
namespace {

using testing::Answer;
using testing::Recorded;
using testing::StandIn;

// Signs the test client in to the core server; the provider's token and the shop's key are
// separate texts in the tests.
constexpr const char* kToken = "cloud-rpc-test-token";

// Bad text marks the test as failed and yields null, so the caller goes on.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

class CloudRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    timeweb_.answer([this](const Recorded& r) {
      // The handler reads servers_, which a test replaces while the server is running, so both
      // sides take the lock.
      std::lock_guard hold(lock_);
      if (r.target == "/api/v1/projects") return Answer{200, R"({"projects":[{"id":1,"name":"Сайт"}]})"};
      if (r.target == "/api/v1/projects/1/resources/servers") return Answer{200, R"({"servers":[{"id":100,"name":"a"}]})"};
      if (r.target.starts_with("/api/v1/servers?")) return Answer{200, servers_};
      // Targets not matched above land here: the dedicated list, whose one server has a null
      // address and is counted but not ready.
      return Answer{200, R"({"dedicated_servers":[{"id":5,"name":"box","ip":null}]})"};
    });
    // Targets other than the balance get three rows: one with both ports, one with an HTTP port
    // alone, and one with neither a port nor an id.
    proxyline_.answer([](const Recorded& r) {
      if (r.target.starts_with("/api/balance/")) return Answer{200, R"({"balance":150.25})"};
      return Answer{200,
                    R"({"status":"ok","data":[{"id":11,"host":"5.6.7.8","port_http":8000,"socks_port":9000,"login":"u","password":"p","country":"nl","expired_at":"2027-05-01"},)"
                    R"({"id":"x2","ip":"9.9.9.9","port_http":3128},{"id":null,"ip":"1.1.1.1"}]})"};
    });
    server::ServerConfig config;
    config.data_dir = data_.path();
    config.token = Secret(std::string(kToken));
    config.local = true;
    config.ensure_user = true;
    config.threads = 2;
    // Copied before config is moved into serve(); the factory below keeps its own copies of the
    // folder and both endpoints.
    const auto dir = config.data_dir;
    const timeweb::Endpoint cloud{timeweb_.base(), ""};
    const shop::proxyline::Endpoint shop{proxyline_.base(), ""};
    auto started = server::serve(std::move(config), [=](boost::asio::io_context& io, std::shared_ptr<server::Guard> guard)
                                                        -> Result<std::shared_ptr<engine::Engine>> {
      auto core = QTRY(engine::Core::open(dir, true, true));
      core->set_login_guard(std::move(guard));
      core->part<timeweb::Endpoint>() = cloud;
      core->part<shop::proxyline::Endpoint>() = shop;
      return engine::make_engine(std::move(core), io);
    });
    // A failure leaves SetUp with server_ still null, which is why TearDown checks it.
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::make_unique<server::Server>(std::move(*started));
    rpc_.emplace(server_->port(), std::string(kToken));
  }

  void TearDown() override {
    // The client is dropped before the server it talks to is stopped.
    rpc_.reset();
    if (server_) server_->stop();
  }

  // A refused call fails the test without ending it, and whatever result came back is returned.
  json::Value ok(std::string_view method, std::string_view params = "null") {
    auto a = rpc_->call(method, J(params));
    EXPECT_TRUE(a.ok) << method << ": " << a.message;
    return a.result;
  }
  std::string error(std::string_view method, std::string_view params = "null") {
    auto a = rpc_->call(method, J(params));
    EXPECT_FALSE(a.ok) << method;
    return a.message;
  }

  std::mutex lock_;
  std::string servers_ =
      R"({"servers":[{"id":100,"name":"a","root_pass":"rp","networks":[{"type":"public","ips":[{"type":"ipv4","ip":"203.0.113.10","is_main":true}]}]},{"id":101,"name":"b"}],"meta":{"total":2}})";
  StandIn timeweb_;
  StandIn proxyline_;
  fixtures::TempDir data_{"quorl-cloud-rpc"};
  std::unique_ptr<server::Server> server_;
  std::optional<test::RpcSocket> rpc_;
};

TEST_F(CloudRpc, ACloudProfileImportsItsServersAsHosts) {
  // The three servers are two cloud ones and the dedicated box; ready is 1 because `b` has no
  // networks and the box no address. The blanks around the token are gone in the header checked
  // next.
  EXPECT_EQ(ok("profiles.probe", R"({"token":" \ttw-key\n"})"), J(R"({"projects":1,"ready":1,"servers":3})"));
  EXPECT_EQ(timeweb_.requests().back().headers.at(1).second, "Bearer tw-key");

  // Trimming touches the ends alone, so the line break inside stays and the token is refused. The
  // header check over the recorded requests below shows that it was not sent.
  EXPECT_EQ(error("profiles.create", R"({"kind":"timeweb","title":"T","token":"a\r\nX-Injected: 1"})"),
            "Timeweb недоступен: в заголовке Authorization недопустимый символ");
  EXPECT_EQ(error("profiles.create", R"({"kind":"timeweb","title":"  ","token":"tw-key"})"),
            "У профиля должно быть название");
  EXPECT_EQ(ok("profiles.list").at("profiles").as_array().size(), 1u);  // nothing stored by either

  auto profile = ok("profiles.create", R"({"kind":"timeweb","title":"Облако","token":"  tw-key  "})");
  EXPECT_EQ(profile.at("kind"), "timeweb");
  EXPECT_EQ(profile.at("hosts"), 1);
  EXPECT_TRUE(profile.at("syncedAt").is_string());
  // Checked, stored and used as the same trimmed text.
  for (const auto& r : timeweb_.requests()) EXPECT_EQ(r.headers.at(1).second, "Bearer tw-key") << r.target;

  const std::string id(profile.at("id").as_string());
  // hosts.list is called without a profile id, so the new profile has to be made the current one
  // first.
  ok("profiles.use", R"({"id":")" + id + R"("})");
  auto hosts = ok("hosts.list").as_array();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].at("hostname"), "203.0.113.10");
  EXPECT_EQ(hosts[0].at("group"), "Сайт");
  EXPECT_EQ(hosts[0].at("origin"), "timeweb");
  EXPECT_EQ(ok("hosts.reveal", R"({"id":")" + std::string(hosts[0].at("id").as_string()) + R"("})").at("password"), "rp");
  EXPECT_EQ(ok("groups.list"), J(R"([{"color":"#5b8def","icon":"folder","name":"Сайт"}])"));

  // A refresh of the profile runs the import again: the second server now has an address.
  {
    // Released before the sync call, whose handler needs the same lock.
    std::lock_guard hold(lock_);
    servers_ =
        R"({"servers":[{"id":100,"name":"a","root_pass":"rp","networks":[{"type":"public","ips":[{"type":"ipv4","ip":"203.0.113.10","is_main":true}]}]},)"
        R"({"id":101,"name":"b","networks":[{"type":"public","ips":[{"type":"ipv4","ip":"203.0.113.11","is_main":true}]}]}],"meta":{"total":2}})";
  }
  auto counts = ok("profiles.sync", R"({"id":")" + id + R"("})");
  // Added is `b`, updated is `a`; the dedicated box still has no address.
  EXPECT_EQ(counts.at("added"), 1) << json::write(counts);
  EXPECT_EQ(counts.at("updated"), 1) << json::write(counts);
  EXPECT_EQ(ok("hosts.list").as_array().size(), 2u);
}

TEST_F(CloudRpc, TheShopsProxiesImportIntoTheProxyList) {
  EXPECT_EQ(ok("proxyline.config"), J(R"({"hasApiKey":false})"));
  EXPECT_EQ(error("proxyline.import"), "Токен ProxyLine не задан — добавьте его в настройках или на вкладке «Прокси»");
  // A key of blanks counts as no key.
  EXPECT_EQ(ok("proxyline.save", R"({"apiKey":"   "})"), J(R"({"hasApiKey":false})"));
  EXPECT_EQ(ok("proxyline.save", R"({"apiKey":" pl-key "})"), J(R"({"hasApiKey":true})"));
  EXPECT_EQ(ok("proxyline.config"), J(R"({"hasApiKey":true})"));
  EXPECT_EQ(ok("proxyline.balance"), J(R"({"balance":150.25,"balancePartner":0.0})"));
  // The key was saved with blanks around it and goes out without them.
  EXPECT_EQ(proxyline_.requests().back().target, "/api/balance/?key=pl-key");

  auto imported = ok("proxyline.import").as_array();
  ASSERT_EQ(imported.size(), 2u);  // the one without a port is skipped
  // The label takes the country when there is one; the second row has none and shows its address
  // instead.
  EXPECT_EQ(imported[0].at("label"), "ProxyLine nl");
  EXPECT_EQ(imported[0].at("protocol"), "socks5");
  // Both ports are offered, 8000 for HTTP and 9000 for SOCKS; SOCKS wins, which also sets the
  // protocol.
  EXPECT_EQ(imported[0].at("port"), 9000);
  EXPECT_EQ(imported[0].at("host"), "5.6.7.8");
  EXPECT_EQ(imported[0].at("username"), "u");
  EXPECT_EQ(imported[0].at("hasSecret"), true);
  // The shop sent the number 11; ids are kept as text, since another row has "x2".
  EXPECT_EQ(imported[0].at("externalId"), "11");
  EXPECT_EQ(imported[0].at("source"), "proxyline");
  EXPECT_EQ(imported[0].at("expiresAt"), "2027-05-01");
  EXPECT_EQ(imported[1].at("label"), "ProxyLine 9.9.9.9");
  EXPECT_EQ(imported[1].at("protocol"), "http");
  EXPECT_EQ(imported[1].at("externalId"), "x2");

  // A second import updates the same two rows.
  auto again = ok("proxyline.import").as_array();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].at("id"), imported[0].at("id"));
  EXPECT_EQ(again[1].at("id"), imported[1].at("id"));
}

}  // namespace
}  // namespace quorl::cloud
