// The system proxy and VPN methods through the channel's own path, against stand-ins of
// the system's tools; and the tunnel's steps on a service's system proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/harness.hpp"
#include "engine/tunnel/part.hpp"
#include "engine/vpn/system.hpp"
#include "fakes.hpp"
#include "proxies/net_rules.hpp"
#include "records/network.hpp"
#include "store/store.hpp"

namespace quorl::engine {
namespace {

using testing::CoreOptions;
using testing::Harness;
using testing::J;
using quorl::vpn::testing::FakeTools;
using quorl::vpn::testing::networksetup_machine;

// AppleScript literal contents of an osascript call, unescaped.
std::string script_of(const std::string& source) {
  std::string out;
  const std::string_view head = "do shell script \"";
  for (std::size_t i = head.size(); i < source.size() && source[i] != '"'; ++i) {
    if (source[i] == '\\') ++i;
    out += source[i];
  }
  return out;
}

std::string save_rule(Harness& h, testing::Client& c, model::NetKind kind, std::string name, std::string config,
                      std::optional<std::string> secrets = std::nullopt) {
  model::NetRuleInput input;
  input.kind = kind;
  input.name = std::move(name);
  input.config = J(config);
  if (secrets) input.secrets = json::Box(J(*secrets));
  auto saved = quorl::proxies::NetRules(h.core().store().database()).save(*c.conn()->scope(), std::nullopt, input);
  EXPECT_TRUE(saved);
  return saved->id;
}

TEST(SystemMethods, RefusedOnACoreElsewhere) {
  Harness h(CoreOptions{.local = false, .ensure_user = true});
  auto c = h.signed_in();
  const std::string proxy = "Системный прокси доступен только когда ядро запущено на этой машине";
  const std::string vpn = "Системный VPN доступен только когда ядро запущено на этой машине";
  // The machine gate comes before the parameters are read.
  EXPECT_EQ(c.error_of("proxy.services", "null"), proxy);
  EXPECT_EQ(c.error_of("proxy.get", "[]"), proxy);
  EXPECT_EQ(c.error_of("proxy.set", "5"), proxy);
  EXPECT_EQ(c.error_of("net.capture", "{}"), proxy);
  for (const char* m : {"vpn.list", "vpn.connect", "vpn.disconnect", "vpn.create", "vpn.import", "vpn.export"})
    EXPECT_EQ(c.error_of(m, "[]"), vpn) << m;
  EXPECT_EQ(c.ok("vpn.profile", R"({"name":"A","kind":"ikev2","server":"s"})").at("fileName"), J("\"A.mobileconfig\""));

  const auto id = save_rule(h, c, model::NetKind::Vpn, "Office", R"({"name":"x","kind":"ikev2","server":"s"})");
  EXPECT_EQ(c.error_of("net.apply", R"({"id":")" + id + "\"}"), vpn);
  Harness nobody(CoreOptions{.local = false, .ensure_user = false});
  EXPECT_EQ(nobody.client().error_of("vpn.profile", "{}"), "Нужно войти");
}

TEST(SystemMethods, ParametersAfterTheGates) {
  Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(c.error_of("vpn.connect", "[]"),
            "неверные параметры: invalid length 0, expected struct VpnConnect with 2 elements");
  EXPECT_EQ(c.error_of("vpn.import", R"({"fileName":"a.mobileconfig"})"), "неверные параметры: missing field `content`");
  EXPECT_EQ(c.error_of("vpn.create", R"({"name":"A","kind":"IKEv2","server":"s"})"), "Неизвестный вид VPN: «IKEv2»");
}

// On this machine the real tools are not there: every method says which one is missing.
TEST(SystemMethods, MissingToolsAreNamed) {
  Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(c.error_of("proxy.services", "null"),
            "Не удалось спросить систему о сети: /usr/sbin/networksetup: такой программы здесь нет, она есть только в macOS");
  EXPECT_EQ(c.error_of("vpn.list", "null"),
            "Не удалось спросить систему о VPN: /usr/sbin/scutil: такой программы здесь нет, она есть только в macOS");
  EXPECT_EQ(c.error_of("vpn.export", R"({"name":"A"})"),
            "Не удалось прочитать настройки сети: /usr/bin/plutil: такой программы здесь нет, она есть только в macOS");
  EXPECT_EQ(c.error_of("vpn.create", R"({"name":"A","kind":"ikev2","server":"s"})"),
            "Не удалось открыть профиль: /usr/bin/open: такой программы здесь нет, она есть только в macOS");
}

TEST(SystemMethods, ProxyOverFakes) {
  Harness h;
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  vpn::set_system(h.core(), fakes.system());
  auto c = h.signed_in();
  EXPECT_EQ(c.ok("proxy.services"), J(R"(["Wi-Fi","Ethernet"])"));
  EXPECT_EQ(c.ok("proxy.get", R"({"name":"Wi-Fi"})"),
            J(R"({"bypass":["*.local","169.254/16"],
                  "http":{"auth":true,"on":true,"port":8080,"server":"10.0.0.2","username":""},
                  "https":{"auth":false,"on":false,"port":0,"server":"","username":""},
                  "socks":{"auth":false,"on":false,"port":0,"server":"","username":""}})"));
  EXPECT_EQ(c.error_of("proxy.get", R"({"name":"Nope"})"), "Сеть «Nope» системе неизвестна");

  // Captured, then applied: the web proxy's login (read back without its password) is
  // switched on, never rewritten with an empty password.
  const auto rule = c.ok("net.capture", R"({"name":"Wi-Fi"})");
  EXPECT_EQ(rule.at("kind"), J("\"proxy\""));
  EXPECT_EQ(rule.at("hasSecret"), J("false"));
  EXPECT_EQ(rule.at("config").at("service"), J("\"Wi-Fi\""));
  const auto applied = c.ok("net.apply", R"({"id":)" + json::write(rule.at("id")) + "}");
  EXPECT_EQ(applied.at("http").at("server"), J("\"10.0.0.2\""));
  auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 1u);
  EXPECT_EQ(script_of(osa[0].input).find("-setwebproxy "), std::string::npos) << osa[0].input;

  // With a saved password the entry is written whole, the password on osascript's input only.
  const auto id = save_rule(h, c, model::NetKind::Proxy, "Saved",
                            R"({"service":"Wi-Fi","http":{"on":true,"server":"p","port":1,"auth":true,"username":"u"},
                                "https":{"on":false},"socks":{"on":false}})",
                            R"({"http":"s3cret"})");
  c.ok("net.apply", R"({"id":")" + id + "\"}");
  osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 2u);
  EXPECT_NE(script_of(osa[1].input).find("-setwebproxy 'Wi-Fi' 'p' 1 on 'u' 's3cret'\n"), std::string::npos);
  EXPECT_EQ(osa[1].args, (std::vector<std::string>{"-"}));

  const auto vless = save_rule(h, c, model::NetKind::Vless, "V", "{}");
  EXPECT_EQ(c.error_of("net.apply", R"({"id":")" + vless + "\"}"),
            "«V» включается кнопкой, а не записью в систему: сервер VLESS система настраивать не умеет");
}

TEST(SystemMethods, VpnOverFakes) {
  Harness h;
  FakeTools fakes;
  fakes.on("scutil", R"(case "$2" in
    list) printf 'header\n* (Connected) 1A IPSec "Office" [IPSec]\n' ;;
    status) echo Connected ;;
  esac)");
  fakes.on("open", R"(stat -c %a "$1" > "$D/mode")");
  vpn::set_system(h.core(), fakes.system());
  auto c = h.signed_in();
  EXPECT_EQ(c.ok("vpn.list"), J(R"([{"connected":true,"id":"1A","kind":"IPSec","name":"Office"}])"));

  // Without creds, the saved setting of that name gives them.
  const auto id = save_rule(h, c, model::NetKind::Vpn, "Office",
                            R"({"name":"Office","kind":"l2tp","server":"vpn.example","username":"ann"})",
                            R"({"password":"pw","secret":"k"})");
  EXPECT_EQ(c.ok("vpn.connect", R"({"name":"Office"})"), J("null"));
  EXPECT_EQ(fakes.calls_of("scutil")[1].args,
            (std::vector<std::string>{"--nc", "start", "Office", "--user", "ann", "--password", "pw", "--secret", "k"}));
  EXPECT_EQ(c.ok("vpn.connect", R"({"name":"Office","creds":{}})"), J("null"));
  EXPECT_EQ(fakes.calls_of("scutil")[3].args, (std::vector<std::string>{"--nc", "start", "Office"}));
  c.ok("vpn.disconnect", R"({"name":"Office"})");
  EXPECT_EQ(fakes.calls_of("scutil").back().args, (std::vector<std::string>{"--nc", "stop", "Office"}));

  // Applying a saved VPN installs its profile: written private, handed over, removed.
  EXPECT_EQ(c.ok("net.apply", R"({"id":")" + id + "\"}"), J("null"));
  const auto opened = fakes.calls_of("open");
  ASSERT_EQ(opened.size(), 1u);
  const auto profiles = h.core().data_dir() / "profiles";
  EXPECT_EQ(opened[0].args, (std::vector<std::string>{(profiles / "Office.mobileconfig").string()}));
  EXPECT_TRUE(std::filesystem::is_empty(profiles));

  const auto blank = save_rule(h, c, model::NetKind::Vpn, "Sys", R"({"name":"Sys","kind":"l2tp","server":" "})");
  EXPECT_EQ(c.error_of("net.apply", R"({"id":")" + blank + "\"}"),
            "«Sys» завели в системных настройках — здесь от него только ключи, и собрать профиль заново не из чего");
  EXPECT_EQ(c.ok("vpn.import", R"({"fileName":"x.mobileconfig","content":"com.apple.vpn.managed"})"), J("null"));
  EXPECT_EQ(fakes.calls_of("open").size(), 2u);
}

// The tunnel's system option: the first service's SOCKS entry points at the tunnel, and
// once the tunnel is gone it is turned off again; the web proxy is never written.
TEST(SystemMethods, TunnelPointsAndRestoresTheSystemProxy) {
  Harness h;
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  vpn::set_system(h.core(), fakes.system());
  const auto service = vpn::point_system_proxy(h.core(), std::nullopt, 41000);
  ASSERT_TRUE(service) << service.error().text();
  EXPECT_EQ(*service, "Wi-Fi");
  ASSERT_TRUE(vpn::restore_system_proxy(h.core(), *service));
  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 2u);
  const auto plain = [&](std::string text) {
    const std::string fake = fakes.paths().networksetup.string();
    for (auto at = text.find(fake); at != std::string::npos; at = text.find(fake))
      text.replace(at, fake.size(), "/usr/sbin/networksetup");
    return text;
  };
  EXPECT_EQ(plain(script_of(osa[0].input)),
            "/usr/sbin/networksetup -setsocksfirewallproxy 'Wi-Fi' '127.0.0.1' 41000 off\n"
            "/usr/sbin/networksetup -setsocksfirewallproxystate 'Wi-Fi' on\n");
  EXPECT_EQ(plain(script_of(osa[1].input)), "/usr/sbin/networksetup -setsocksfirewallproxystate 'Wi-Fi' off\n");

  fakes.on("networksetup", "printf 'header\\n*Off\\n'");
  EXPECT_EQ(vpn::point_system_proxy(h.core(), std::nullopt, 1).error().text(), "У машины нет ни одной сетевой службы");
  fakes.on("osascript", "echo '(-128)' >&2; exit 1");
  fakes.on("networksetup", networksetup_machine());
  EXPECT_EQ(vpn::point_system_proxy(h.core(), std::string("Ethernet"), 1).error().text(),
            "Права администратора не даны — настройки сети не тронуты");
}

// A tunnel's system proxy left pointed when the core goes is turned off on the way out.
TEST(SystemMethods, ShutdownRestoresWhatIsStillPointed) {
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  {
    Harness h;
    vpn::set_system(h.core(), fakes.system());
    ASSERT_TRUE(vpn::point_system_proxy(h.core(), std::string("Ethernet"), 41000));
    ASSERT_TRUE(vpn::point_system_proxy(h.core(), std::string("Wi-Fi"), 41000));
    ASSERT_TRUE(vpn::restore_system_proxy(h.core(), "Wi-Fi"));
    EXPECT_EQ(h.core().part<vpn::PointedServices>().list(), (std::vector<std::string>{"Ethernet"}));
    EXPECT_EQ(fakes.calls_of("osascript").size(), 3u);
  }
  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 4u);
  EXPECT_NE(script_of(osa[3].input).find("-setsocksfirewallproxystate 'Ethernet' off\n"), std::string::npos)
      << osa[3].input;
}

// A channel whose loop runs on a thread of its own, as in the server: a tunnel's listeners
// go on accepting between requests.
class LiveChannel {
 public:
  explicit LiveChannel(std::shared_ptr<Conn> conn)
      : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }),
        channel_(make_channel(std::move(conn), io_, nullptr)) {}
  ~LiveChannel() {
    channel_.reset();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  Result<json::Value> call(std::string_view method, std::string_view params) {
    auto answer = std::make_shared<std::promise<Result<json::Value>>>();
    auto got = answer->get_future();
    channel_->dispatch(std::string(method), J(params), [answer](Result<json::Value> r) { answer->set_value(std::move(r)); });
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
    return got.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<Channel> channel_;
};

// tunnel.start with the system option: the tunnel listens first, then the service's SOCKS
// entry points at its port. Another start puts that service back before it points its own;
// tunnel.stop puts the last one back; a refused prompt leaves no tunnel; the core going
// away puts back what a running tunnel still points at. Only SOCKS lines are ever written.
TEST(SystemMethods, TunnelSystemOptionPointsReplacesAndRestores) {
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  std::vector<std::string> scripts;
  {
    Harness h;
    vpn::set_system(h.core(), fakes.system());
    auto c = h.signed_in();
    // The upstream is only dialled when a client connects; none does here.
    const std::string rule = save_rule(h, c, model::NetKind::Proxy, "socks",
                                       R"({"http":{"on":false},"https":{"on":false},"socks":{"on":true,"server":"127.0.0.1","port":9}})");
    LiveChannel live(c.conn());
    auto first = live.call("tunnel.start", R"({"id":")" + rule + R"(","system":true})");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->at("system"), J("\"Wi-Fi\""));
    const auto port1 = first->at("port").to_number<int>();

    auto second = live.call("tunnel.start", R"({"id":")" + rule + R"(","system":true,"service":"Ethernet"})");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->at("system"), J("\"Ethernet\""));
    const auto port2 = second->at("port").to_number<int>();
    EXPECT_EQ(h.core().part<vpn::PointedServices>().list(), (std::vector<std::string>{"Ethernet"}));

    auto stopped = live.call("tunnel.stop", "null");
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(*live.call("tunnel.state", "null"), J("null"));
    EXPECT_TRUE(h.core().part<vpn::PointedServices>().list().empty());

    fakes.on("osascript", "echo '(-128)' >&2; exit 1");
    auto refused = live.call("tunnel.start", R"({"id":")" + rule + R"(","system":true})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Права администратора не даны — настройки сети не тронуты");
    EXPECT_EQ(*live.call("tunnel.state", "null"), J("null"));

    fakes.on("osascript", "");
    auto last = live.call("tunnel.start", R"({"id":")" + rule + R"(","system":true,"service":"Ethernet"})");
    ASSERT_TRUE(last) << last.error().text();
    const auto port3 = last->at("port").to_number<int>();
    for (const auto& call : fakes.calls_of("osascript")) scripts.push_back(script_of(call.input));
    const std::string ns = fakes.paths().networksetup.string();
    // The refused one names the port of a listener that was let go again.
    const std::vector<std::string> expected = {
        fmt::format("{0} -setsocksfirewallproxy 'Wi-Fi' '127.0.0.1' {1} off\n{0} -setsocksfirewallproxystate 'Wi-Fi' on\n", ns, port1),
        fmt::format("{} -setsocksfirewallproxystate 'Wi-Fi' off\n", ns),
        fmt::format("{0} -setsocksfirewallproxy 'Ethernet' '127.0.0.1' {1} off\n{0} -setsocksfirewallproxystate 'Ethernet' on\n", ns, port2),
        fmt::format("{} -setsocksfirewallproxystate 'Ethernet' off\n", ns),
        "(refused)",
        fmt::format("{0} -setsocksfirewallproxy 'Ethernet' '127.0.0.1' {1} off\n{0} -setsocksfirewallproxystate 'Ethernet' on\n", ns, port3),
    };
    ASSERT_EQ(scripts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != "(refused)") {
        EXPECT_EQ(scripts[i], expected[i]) << i;
      }
    }
    EXPECT_NE(scripts[4].find("-setsocksfirewallproxy 'Wi-Fi' '127.0.0.1' "), std::string::npos);
    // This test's loop ends before the core does (in the program the loop outlives it): the
    // listener goes first, its service stays pointed for the core's way out.
    tunnel::slot(h.core()).take();
  }
  // The core went with the tunnel still pointing Ethernet at itself.
  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), scripts.size() + 1);
  EXPECT_EQ(script_of(osa.back().input), fmt::format("{} -setsocksfirewallproxystate 'Ethernet' off\n", fakes.paths().networksetup.string()));
}

TEST(SystemMethods, TunnelSystemOptionNeedsThisMachine) {
  Harness h(CoreOptions{.local = false, .ensure_user = true});
  auto c = h.signed_in();
  EXPECT_EQ(c.error_of("tunnel.start", R"({"id":"r1","system":true})"),
            "Прокси на всю систему доступен только когда ядро запущено на этой машине");
  EXPECT_EQ(c.error_of("tunnel.start", R"({"id":"r1"})"), "Настройка не найдена");
}

}  // namespace
}  // namespace quorl::engine
