// Proxies, saved network settings and the tunnel over /rpc of a real core server, against
// real peers on loopback: microsocks and tinyproxy with logins, v2ray as a VLESS server,
// the loopback sshd as the target and as an exit. A host opens its terminal and its files
// through a fixed proxy, an automatic choice, and the tunnel over every upstream kind; each
// attempt shows its route in the trace; the tunnel serves curl on both of its ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fixtures/process.hpp"
#include "fixtures/proxy_peers.hpp"
#include "fixtures/ssh_peers.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/core_server.hpp"
#include "support/held.hpp"
#include "support/rpc_client.hpp"

namespace quorl {
namespace {

constexpr const char* kToken = "proxy-test-token";

std::string str(const json::Value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

class ProxyRpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    dir_ = new fixtures::TempDir("quorl-proxy-rpc");
    // A web origin for curl through the tunnel: one file served by python's own server. It
    // starts first and must answer with the file before the other peers take ports: a port
    // picked free is not held, so another peer (or another suite's) could take it meanwhile,
    // and a listener on it is not proof that it is ours.
    std::filesystem::create_directories(dir_->path() / "www");
    std::ofstream(dir_->path() / "www" / "hello.txt") << "hello through the tunnel\n";
    for (int attempt = 0; attempt < 5 && !origin_; ++attempt) {
      origin_port_ = fixtures::free_port();
      auto origin = fixtures::Process::start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                              std::to_string(origin_port_), "--directory",
                                              (dir_->path() / "www").string()},
                                             (dir_->path() / "origin.log").string());
      ASSERT_TRUE(origin) << origin.error().text();
      auto* started = new fixtures::Process(std::move(*origin));
      if (fixtures::wait_until([] { return curl({}) == "hello through the tunnel\n"; })) {
        origin_ = started;
      } else {
        delete started;
      }
    }
    ASSERT_TRUE(origin_) << "the web origin did not start";
    auto sshd = fixtures::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
    auto socks = fixtures::Microsocks::start("alice", "s3cret");
    ASSERT_TRUE(socks) << socks.error().text();
    socks_ = socks->release();
    auto http = fixtures::Tinyproxy::start({sshd_->port(), origin_port()}, "bob", "pa55");
    ASSERT_TRUE(http) << http.error().text();
    http_ = http->release();
    auto vless = fixtures::V2ray::start();
    ASSERT_TRUE(vless) << vless.error().text();
    vless_ = vless->release();
    auto vless_ws = fixtures::V2ray::start({.ws_path = "/ws"});
    ASSERT_TRUE(vless_ws) << vless_ws.error().text();
    vless_ws_ = vless_ws->release();
    server_ = test::start_core(dir_->path() / "core", kToken).release();
  }
  static void TearDownTestSuite() {
    if (server_) server_->stop();
    delete server_;
    delete origin_;
    delete vless_ws_;
    delete vless_;
    delete http_;
    delete socks_;
    delete sshd_;
    delete dir_;
  }

  void SetUp() override {
    if (!fixtures::test_user_exists())
      GTEST_SKIP() << test::kNoTestUser;
    ASSERT_NE(server_, nullptr);
    rpc_.emplace(server_->port(), std::string(kToken));
  }
  void TearDown() override {
    if (rpc_) rpc_->ok("tunnel.stop");
  }

  static int origin_port() { return origin_port_; }

  // A stored proxy; its id.
  std::string add_proxy(const std::string& label, const std::string& protocol, int port, std::string user = "",
                        std::string pass = "", std::vector<std::string> tags = {}) {
    json::Object p{{"label", label}, {"protocol", protocol}, {"host", "127.0.0.1"}, {"port", port}};
    if (!user.empty()) p["username"] = user;
    if (!pass.empty()) p["password"] = pass;
    json::Array t;
    for (auto& tag : tags) t.emplace_back(tag);
    p["tags"] = std::move(t);
    return str(rpc_->ok("proxy.save", json::Object{{"proxy", p}}), "id");
  }
  static std::string socks_id_label() { return fmt::format("127.0.0.1:{}", socks_->port()); }

  // A password host on the loopback sshd with these proxy fields; its id.
  std::string add_host(json::Object proxy_fields = {}) {
    return str(rpc_->ok("hosts.create", test::password_host(fmt::format("loopback {}", ++made_), sshd_->port(),
                                                            std::move(proxy_fields))),
               "id");
  }

  // Opens a terminal on the host with a trace, has it say something, and closes it; the
  // trace's stages, or the failure's message as the only stage.
  std::vector<std::string> shell(const std::string& host) {
    const std::string trace = fmt::format("trace-{}", ++traces_);
    auto a = rpc_->call("shell.open",
                        json::Object{{"hostId", host}, {"cols", 80}, {"rows", 24}, {"traceId", trace}});
    if (!a.ok) return {"error: " + a.message};
    const std::string session = str(a.result, "sessionId");
    rpc_->ok("shell.input", json::Object{{"sessionId", session}, {"data", "ZWNobyBwcm94aWVkLW9rCg=="}});
    EXPECT_TRUE(rpc_->wait_output(session, "proxied-ok"));
    rpc_->ok("shell.close", json::Object{{"sessionId", session}});
    return rpc_->stages(trace);
  }

  // Opens the host's files and lists "/"; whether "etc" is there.
  bool files(const std::string& host) {
    auto opened = rpc_->call("sftp.open", json::Object{{"hostId", host}});
    EXPECT_TRUE(opened.ok) << opened.message;
    if (!opened.ok) return false;
    const std::string session = str(opened.result, "sessionId");
    auto listing = rpc_->ok("sftp.list", json::Object{{"sessionId", session}, {"path", "/"}});
    rpc_->ok("sftp.close", json::Object{{"sessionId", session}});
    for (const auto& e : listing.at("entries").as_array())
      if (str(e, "name") == "etc") return true;
    return false;
  }

  // A forward through the host to the web origin, started; what curl gets through it.
  std::string forwarded(const std::string& host) {
    const int port = fixtures::free_port();
    auto rule = rpc_->ok("forwards.save", json::Object{{"hostId", host},
                                                       {"label", "origin"},
                                                       {"bindAddr", "127.0.0.1"},
                                                       {"bindPort", port},
                                                       {"destHost", "127.0.0.1"},
                                                       {"destPort", origin_port()}});
    auto started = rpc_->call("forwards.start", json::Object{{"id", str(rule, "id")}});
    if (!started.ok) return started.message;
    const std::string got = curl({}, port);
    rpc_->ok("forwards.stop", json::Object{{"id", str(rule, "id")}});
    return got;
  }

  std::string via(const std::string& label) const {
    return fmt::format("через {} к 127.0.0.1:{}", label, sshd_->port());
  }
  static bool has(const std::vector<std::string>& stages, const std::string& stage) {
    return std::find(stages.begin(), stages.end(), stage) != stages.end();
  }

  // curl through the tunnel's SOCKS5 port (the name resolved by the tunnel) and HTTP port.
  // (Or straight to `port` on this machine, e.g. a forward's.)
  static std::string curl(const std::vector<std::string>& proxy_args, int port = origin_port()) {
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "20"};
    argv.insert(argv.end(), proxy_args.begin(), proxy_args.end());
    argv.push_back(fmt::format("http://127.0.0.1:{}/hello.txt", port));
    auto r = fixtures::run(argv);
    if (!r) return r.error().text();
    return r->status == 0 ? r->out : r->err;
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline fixtures::Microsocks* socks_ = nullptr;
  static inline fixtures::Tinyproxy* http_ = nullptr;
  static inline fixtures::V2ray* vless_ = nullptr;
  static inline fixtures::V2ray* vless_ws_ = nullptr;
  static inline fixtures::Process* origin_ = nullptr;
  static inline int origin_port_ = 0;
  static inline server::Server* server_ = nullptr;
  static inline int made_ = 0;
  static inline int traces_ = 0;
  std::optional<test::RpcSocket> rpc_;
};

// A fixed SOCKS5 or HTTP proxy with its login carries the terminal, the files and a forward.
TEST_F(ProxyRpc, FixedProxyOfEachProtocolCarriesTerminalAndFiles) {
  struct Case {
    std::string protocol;
    int port;
    std::string user, pass;
  };
  const std::vector<Case> cases = {{"socks5", socks_->port(), "alice", "s3cret"}, {"http", http_->port(), "bob", "pa55"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    const auto proxy = add_proxy("fixed " + c.protocol, c.protocol, c.port, c.user, c.pass);
    const auto host = add_host({{"proxyMode", "fixed"}, {"proxyId", proxy}});
    const auto stages = shell(host);
    EXPECT_TRUE(has(stages, via(fmt::format("127.0.0.1:{}", c.port)))) << fmt::format("{}", fmt::join(stages, " | "));
    EXPECT_TRUE(has(stages, "сервер пустил"));
    EXPECT_TRUE(files(host));
    EXPECT_EQ(forwarded(host), "hello through the tunnel\n");
  }
}

// A fixed proxy is used whatever its status: one found dead earlier still carries the host.
TEST_F(ProxyRpc, DeadFixedProxyIsStillUsed) {
  const int closed = fixtures::free_port();
  const auto proxy = add_proxy("was dead", "socks5", closed, "alice", "s3cret");
  auto checked = rpc_->ok("proxy.check", json::Object{{"id", proxy}});
  EXPECT_EQ(checked, json::Value(json::Object{{"id", proxy}, {"status", "dead"}}));
  // Moved to the live proxy; the stored status stays dead until the next check.
  auto moved = rpc_->ok("proxy.save", json::Object{{"id", proxy},
                                                  {"proxy", json::Object{{"label", "was dead"},
                                                                         {"protocol", "socks5"},
                                                                         {"host", "127.0.0.1"},
                                                                         {"port", socks_->port()},
                                                                         {"username", "alice"}}}});
  EXPECT_EQ(str(moved, "status"), "dead");
  EXPECT_TRUE(moved.at("hasSecret").as_bool());  // the password stays without a new one
  const auto host = add_host({{"proxyMode", "fixed"}, {"proxyId", proxy}});
  EXPECT_TRUE(has(shell(host), via(socks_id_label())));
}

// The automatic choice tries alive proxies first, then unchecked ones by label; the first
// that works wins and every attempt shows in the trace. With all failing, the last one's
// error is the answer.
TEST_F(ProxyRpc, AutomaticChoiceTriesProxiesInOrderAndReportsTheLast) {
  const int closed = fixtures::free_port();
  const auto broken = add_proxy("auto a broken", "socks5", closed, "", "", {"auto"});
  add_proxy("auto b works", "socks5", socks_->port(), "alice", "s3cret", {"auto"});
  add_proxy("auto c other tag", "socks5", closed, "", "", {"Auto"});
  const auto host = add_host({{"proxyMode", "auto"}, {"proxyTag", "auto"}});
  auto stages = shell(host);
  const auto first = std::find(stages.begin(), stages.end(), via(fmt::format("127.0.0.1:{}", closed)));
  const auto second = std::find(stages.begin(), stages.end(), via(socks_id_label()));
  ASSERT_NE(first, stages.end()) << fmt::format("{}", fmt::join(stages, " | "));
  ASSERT_NE(second, stages.end());
  EXPECT_LT(first, second);

  // Checked, the working one is alive and goes first; the broken one is not tried at all.
  auto all = rpc_->ok("proxy.checkAll");
  std::vector<std::string> statuses;
  for (const auto& row : all.as_array()) statuses.push_back(str(row, "status"));
  EXPECT_EQ(statuses.size(), rpc_->ok("proxy.list").as_array().size());
  EXPECT_EQ(str(rpc_->ok("proxy.check", json::Object{{"id", broken}}), "status"), "dead");
  stages = shell(host);
  EXPECT_EQ(stages.front(), via(socks_id_label())) << fmt::format("{}", fmt::join(stages, " | "));
  EXPECT_FALSE(has(stages, via(fmt::format("127.0.0.1:{}", closed))));

  const auto doomed = add_host({{"proxyMode", "auto"}, {"proxyTag", "Auto"}});
  EXPECT_EQ(shell(doomed), std::vector<std::string>{fmt::format(
                               "error: не удалось подключиться к 127.0.0.1:{}: Не удалось соединиться с прокси 127.0.0.1:{}: "
                               "в подключении отказано",
                               sshd_->port(), closed)});
}

TEST_F(ProxyRpc, RouteRefusals) {
  EXPECT_EQ(shell(add_host({{"proxyMode", "fixed"}})),
            std::vector<std::string>{"error: У хоста включён прокси, но конкретный не выбран"});
  EXPECT_EQ(shell(add_host({{"proxyMode", "fixed"}, {"proxyId", "no-such-proxy"}})),
            std::vector<std::string>{"error: Прокси не найден"});
  EXPECT_EQ(shell(add_host({{"proxyMode", "auto"}, {"proxyTag", "nobody has this"}})),
            std::vector<std::string>{"error: Нет ни одного прокси с тегом «nobody has this» для авто-выбора"});
}

// The tunnel over each kind of upstream: a host without proxies of its own goes through it
// (terminal and files), and curl reaches a web origin through both of its ports.
TEST_F(ProxyRpc, TunnelOverEveryUpstreamKindCarriesHostsAndCurl) {
  const auto exit_host = add_host();
  json::Value exit_host_row;
  const auto hosts = rpc_->ok("hosts.list");
  for (const auto& h : hosts.as_array())
    if (str(h, "id") == exit_host) exit_host_row = h;
  struct Case {
    std::string name;
    json::Object rule;  // for net.save; empty: vless.add of `link`
    std::string link;
    std::string server;  // the state's "server"
  };
  const json::Object off{{"on", false}};
  const std::vector<Case> cases = {
      {"socks proxy setting",
       {{"kind", "proxy"},
        {"name", "socks setting"},
        {"config", json::Object{{"service", ""},
                                {"http", off},
                                {"https", off},
                                {"socks", json::Object{{"on", true}, {"server", " 127.0.0.1 "}, {"port", socks_->port()},
                                                       {"auth", true}, {"username", "alice"}}},
                                {"bypass", json::Array{}}}},
        {"secrets", json::Object{{"socks", "s3cret"}}}},
       "",
       socks_id_label()},
      {"http proxy setting",
       {{"kind", "proxy"},
        {"name", "http setting"},
        {"config", json::Object{{"http", off},
                                {"https", json::Object{{"on", true}, {"server", "127.0.0.1"}, {"port", http_->port()},
                                                       {"auth", true}, {"username", "bob"}}},
                                {"socks", off}}},
        {"secrets", json::Object{{"https", "pa55"}}}},
       "",
       fmt::format("127.0.0.1:{}", http_->port())},
      {"vless over tcp", {}, vless_->link(), fmt::format("127.0.0.1:{}", vless_->port())},
      {"vless over websocket", {}, vless_ws_->link("cdn.example"), fmt::format("127.0.0.1:{}", vless_ws_->port())},
      {"exit", {{"kind", "exit"}, {"name", "exit setting"}, {"config", json::Object{{"hostId", exit_host}}}}, "",
       str(exit_host_row, "name")},
  };
  const auto host = add_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rule = c.rule.empty() ? str(rpc_->ok("vless.add", json::Object{{"link", c.link}}), "id")
                                            : str(rpc_->ok("net.save", json::Object{{"rule", c.rule}}), "id");
    auto state = rpc_->ok("tunnel.start", json::Object{{"id", rule}});
    EXPECT_EQ(str(state, "ruleId"), rule);
    EXPECT_EQ(str(state, "server"), c.server);
    EXPECT_TRUE(state.at("system").is_null());
    EXPECT_EQ(rpc_->ok("tunnel.state"), state);
    const auto socks_port = state.at("port").to_number<int>();
    const auto http_port = state.at("httpPort").to_number<int>();

    EXPECT_TRUE(has(shell(host), via(c.server)));
    EXPECT_TRUE(files(host));
    EXPECT_EQ(forwarded(host), "hello through the tunnel\n");
    EXPECT_EQ(curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", socks_port)}), "hello through the tunnel\n");
    EXPECT_EQ(curl({"-x", fmt::format("http://127.0.0.1:{}", http_port)}), "hello through the tunnel\n");
    EXPECT_EQ(curl({"-p", "-x", fmt::format("http://127.0.0.1:{}", http_port)}), "hello through the tunnel\n");

    // Stopped, its ports close and hosts go straight again.
    EXPECT_TRUE(rpc_->ok("tunnel.stop").is_null());
    EXPECT_TRUE(rpc_->ok("tunnel.state").is_null());
    EXPECT_FALSE(fixtures::port_open(socks_port));
    EXPECT_FALSE(fixtures::port_open(http_port));
    EXPECT_TRUE(has(shell(host), fmt::format("соединяюсь с 127.0.0.1:{}", sshd_->port())));
  }
}

// A second start replaces the running tunnel: the first one's ports close, the state shows
// the new rule and ports.
TEST_F(ProxyRpc, SecondTunnelReplacesTheFirst) {
  const std::string a = str(rpc_->ok("vless.add", json::Object{{"link", vless_->link()}, {"name", "first"}}), "id");
  const std::string b = str(rpc_->ok("vless.add", json::Object{{"link", vless_ws_->link("cdn.example")}}), "id");
  auto first = rpc_->ok("tunnel.start", json::Object{{"id", a}});
  auto second = rpc_->ok("tunnel.start", json::Object{{"id", b}});
  EXPECT_EQ(str(second, "ruleId"), b);
  EXPECT_NE(second.at("port"), first.at("port"));
  EXPECT_FALSE(fixtures::port_open(first.at("port").to_number<int>()));
  EXPECT_FALSE(fixtures::port_open(first.at("httpPort").to_number<int>()));
  EXPECT_TRUE(fixtures::port_open(second.at("port").to_number<int>()));
  EXPECT_EQ(rpc_->ok("tunnel.state"), second);
}

// A tunnel over an exit gives back what it took once stopped: its listeners, the exit's
// SSH connection with its thread, and the connections it served.
TEST_F(ProxyRpc, StoppedTunnelGivesBackSocketsAndThreads) {
  const std::string rule = str(rpc_->ok("net.save", json::Object{{"rule", json::Object{{"kind", "exit"},
                                                                                       {"name", "exit for counts"},
                                                                                       {"config", json::Object{{"hostId", add_host()}}}}}}),
                               "id");
  auto cycle = [&] {
    auto state = rpc_->ok("tunnel.start", json::Object{{"id", rule}});
    EXPECT_EQ(curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", state.at("port").to_number<int>())}),
              "hello through the tunnel\n");
    EXPECT_EQ(curl({"-x", fmt::format("http://127.0.0.1:{}", state.at("httpPort").to_number<int>())}),
              "hello through the tunnel\n");
    rpc_->ok("tunnel.stop");
  };
  cycle();  // pools and caches that stay for the process are made by now
  const auto settled = test::settled();  // once the first cycle's connections have wound down
  ASSERT_TRUE(settled) << "descriptors and threads still moving";
  const std::size_t fds = settled->descriptors, threads = settled->threads;
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_TRUE(fixtures::wait_until([&] { return fixtures::open_descriptors() <= fds && fixtures::live_threads() <= threads; }))
      << "descriptors " << fixtures::open_descriptors() << " (were " << fds << "), threads " << fixtures::live_threads() << " (were "
      << threads << ")";
}

TEST_F(ProxyRpc, TunnelRefusals) {
  auto rule = [&](json::Object r) { return str(rpc_->ok("net.save", json::Object{{"rule", r}}), "id"); };
  struct Case {
    std::string id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {rule({{"kind", "vpn"}, {"name", "office"}, {"config", json::Object{}}}),
       "«office» — системный VPN: он поднимается целиком, а не туннелем"},
      {rule({{"kind", "vless"}, {"name", "bare"}, {"config", json::Object{}}}),
       "У «bare» не сохранена ссылка — заведите её заново"},
      {rule({{"kind", "exit"}, {"name", "nowhere"}, {"config", json::Object{{"hostId", "  "}}}}),
       "У «nowhere» не выбрано устройство, через которое выходить"},
      {rule({{"kind", "proxy"}, {"name", "all off"},
             {"config", json::Object{{"http", json::Object{{"on", false}}}, {"https", json::Object{{"on", false}}},
                                     {"socks", json::Object{{"on", false}}}}}}),
       "У «all off» не включён ни один прокси"},
      {rule({{"kind", "proxy"}, {"name", "no socks"}, {"config", json::Object{{"http", json::Object{{"on", false}}}}}}),
       "missing field `https`"},
      {"no-such-rule", "Настройка не найдена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto a = rpc_->call("tunnel.start", json::Object{{"id", c.id}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.message, c.message);
    EXPECT_TRUE(rpc_->ok("tunnel.state").is_null());
  }
}

// Saved settings: a VLESS link keeps its plain parts in the config and the link itself only
// in the secrets; net.secrets gives them back; deleted, a setting is gone.
TEST_F(ProxyRpc, SavedSettingsAndVlessLinks) {
  const std::string link =
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.org:443?type=ws&path=%2Fws&host=cdn.example&security=tls&sni=front.example#My%20server";
  auto added = rpc_->ok("vless.add", json::Object{{"link", link}});
  EXPECT_EQ(str(added, "kind"), "vless");
  EXPECT_EQ(str(added, "name"), "My server");
  EXPECT_TRUE(added.at("hasSecret").as_bool());
  EXPECT_EQ(json::write(added.at("config")),
            R"({"host":"example.org","port":443,"sni":"front.example","tls":true,"transport":{"ws":{"host":"cdn.example","path":"/ws"}}})");
  const std::string id = str(added, "id");
  EXPECT_EQ(rpc_->ok("net.secrets", json::Object{{"id", id}}), json::Value(json::Object{{"link", link}}));

  auto renamed = rpc_->ok("vless.add", json::Object{{"link", "vless://b831381d63244d53ad4f8cda48b30811@10.0.0.1:8443"},
                                                    {"id", id}});
  EXPECT_EQ(str(renamed, "id"), id);
  EXPECT_EQ(str(renamed, "name"), "10.0.0.1");
  EXPECT_EQ(json::write(renamed.at("config")),
            R"({"host":"10.0.0.1","port":8443,"sni":"","tls":false,"transport":"tcp"})");
  auto bad = rpc_->call("vless.add", json::Object{{"link", ""}});
  EXPECT_FALSE(bad.ok);

  auto plain = rpc_->ok("net.save", json::Object{{"rule", json::Object{{"kind", "exit"}, {"name", "e"}, {"config", nullptr}}}});
  EXPECT_TRUE(plain.at("config").is_null());
  EXPECT_EQ(rpc_->ok("net.secrets", json::Object{{"id", str(plain, "id")}}), json::Value(json::Object{}));
  bool listed = false;
  const auto rules = rpc_->ok("net.list");
  for (const auto& r : rules.as_array()) listed = listed || str(r, "id") == id;
  EXPECT_TRUE(listed);
  EXPECT_TRUE(rpc_->ok("net.delete", json::Object{{"id", id}}).is_null());
  // Secrets of a setting that is not stored read as none at all.
  EXPECT_EQ(rpc_->ok("net.secrets", json::Object{{"id", id}}), json::Value(json::Object{}));
  EXPECT_EQ(rpc_->call("tunnel.start", json::Object{{"id", id}}).message, "Настройка не найдена");
}

}  // namespace
}  // namespace quorl
