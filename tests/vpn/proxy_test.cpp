// The system proxy of a network service, against recording stand-ins of networksetup and
// osascript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"
#include "process/process.hpp"
#include "vpn/system_proxy.hpp"

namespace quorl::vpn::system_proxy {
namespace {

using vpn::testing::FakeTools;
using vpn::testing::networksetup_machine;
using vpn::testing::ToolCall;

// The AppleScript string literal at the start of `text`, read the way AppleScript reads it.
std::string applescript_value(std::string_view source) {
  // The source must open with this text, and the scan starts right after its quote. A mismatch is
  // reported, but the function still goes on to return a value.
  const std::string_view head = "do shell script \"";
  EXPECT_TRUE(source.starts_with(head)) << source;
  std::string out;
  for (std::size_t i = head.size(); i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"') {
      // The first quote that is not escaped ends the literal, and what follows must be exactly
      // this clause, so a value that broke out of its quotes would show up here.
      EXPECT_EQ(source.substr(i + 1), " with administrator privileges");
      return out;
    }
    if (c == '\\' && i + 1 < source.size()) {
      const char n = source[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  // Reached when the text runs out before a closing quote.
  ADD_FAILURE() << "unterminated literal";
  return out;
}

Entry on(std::string server, std::uint16_t port) {
  Entry e;
  e.on = true;
  e.server = std::move(server);
  e.port = port;
  return e;
}

TEST(SystemProxyRead, ServiceListing) {
  // The first line is dropped as a header whatever it holds, lines marked with an asterisk are
  // left out, and names lose their carriage returns and outer blanks.
  EXPECT_EQ(sys::parse_services("An asterisk (*) denotes...\r\nWi-Fi\r\n*Bluetooth PAN\n\n  USB LAN  \n"),
            (std::vector<std::string>{"Wi-Fi", "USB LAN"}));
  EXPECT_TRUE(sys::parse_services("header only\n").empty());
}

TEST(SystemProxyRead, OneProxy) {
  // One line ends in a carriage return and the others do not; both forms must read alike.
  const Entry e = sys::read("Enabled: Yes\r\nServer: 10.0.0.2\nPort: 8080\nAuthenticated Proxy Enabled: 0\n");
  EXPECT_TRUE(e.on);
  EXPECT_EQ(e.server, "10.0.0.2");
  EXPECT_EQ(e.port, 8080);
  EXPECT_FALSE(e.auth);
  EXPECT_EQ(e.username, "");
  EXPECT_EQ(e.password.view(), "");

  struct Case {
    const char* port;
    // Zero stands for no usable port. 70000 does not fit 16 bits and becomes 0 instead of wrapping
    // to 4464; a leading plus is accepted, but a plus without digits is not.
    std::uint16_t want;
  } ports[] = {{"70000", 0}, {"abc", 0}, {"-1", 0}, {"", 0}, {"+443", 443}, {"65535", 65535}, {"+", 0}};
  for (const auto& c : ports) EXPECT_EQ(sys::read(std::string("Port: ") + c.port).port, c.want) << c.port;

  EXPECT_TRUE(sys::read("Authenticated Proxy Enabled:").auth);   // empty counts as on
  // Just the exact text "0" turned the login off above; "00" counts as on. The value of Enabled,
  // by contrast, is matched without regard to case.
  EXPECT_TRUE(sys::read("Authenticated Proxy Enabled: 00").auth);
  EXPECT_TRUE(sys::read("Enabled: YES").on);
  EXPECT_FALSE(sys::read("enabled: yes").on);                     // keys compare exactly
  EXPECT_EQ(sys::read("Server: a\nServer: b:c").server, "b:c");   // later wins, first colon splits
}

TEST(SystemProxyRead, Bypass) {
  // With nothing set, the tool prints a sentence instead of a list, and it must not be taken for a
  // domain.
  EXPECT_TRUE(sys::read_bypass("There aren't any bypass domains set on Wi-Fi.\n").empty());
  EXPECT_EQ(sys::read_bypass(" *.local \n\n169.254/16\r\n"), (std::vector<std::string>{"*.local", "169.254/16"}));
}

TEST(SystemProxyWrite, Validation) {
  Config c;
  // Entries that are off need neither an address nor a port, so the default configuration passes.
  EXPECT_TRUE(validate(c));
  // Both the address and the port are missing here, and the address is reported first.
  c.http = on(" ", 0);
  EXPECT_EQ(validate(c).error().text(), "Укажите адрес прокси");
  c.http = on("h", 0);
  EXPECT_EQ(validate(c).error().text(), "Укажите порт прокси");
  c.http = on("h", 1);
  // https lacks its address and socks its port, so the message tells which entry was looked at
  // first.
  c.https = on("", 1);
  c.socks = on("s", 0);
  EXPECT_EQ(validate(c).error().text(), "Укажите адрес прокси");  // https comes before socks
  // Switching https off takes it out of the check, and the missing socks port comes to light.
  c.https.on = false;
  EXPECT_EQ(validate(c).error().text(), "Укажите порт прокси");
}

TEST(SystemProxyWrite, GoldenScripts) {
  const ToolPaths tools;
  // Entries that are off write a state line and no address. An empty bypass list is written as the
  // word Empty, which networksetup takes as clearing the list.
  EXPECT_EQ(sys::script(tools, "Wi-Fi", Config{}),
            "/usr/sbin/networksetup -setwebproxystate 'Wi-Fi' off\n"
            "/usr/sbin/networksetup -setsecurewebproxystate 'Wi-Fi' off\n"
            "/usr/sbin/networksetup -setsocksfirewallproxystate 'Wi-Fi' off\n"
            "/usr/sbin/networksetup -setproxybypassdomains 'Wi-Fi' Empty\n");

  Config c;
  c.http = on(" proxy.lan ", 3128);
  // With the login on, the user name and password follow the word "on". The name is trimmed, the
  // password kept as typed.
  c.http.auth = true;
  c.http.username = " ann ";
  c.http.password = Secret(std::string_view(" p w "));
  c.socks = on("127.0.0.1", 1080);
  // Without auth the command ends in "off" and this name is left out of the script.
  c.socks.username = "ignored";
  // The first item is trimmed and the blank one dropped. The apostrophe closes the shell quote,
  // adds an escaped quote and opens a new one: 'Home'\''s'.
  c.bypass = {" *.local", "  ", "Home's"};
  EXPECT_EQ(sys::script(tools, "Home's Wi-Fi", c),
            "/usr/sbin/networksetup -setwebproxy 'Home'\\''s Wi-Fi' 'proxy.lan' 3128 on 'ann' ' p w '\n"
            "/usr/sbin/networksetup -setwebproxystate 'Home'\\''s Wi-Fi' on\n"
            "/usr/sbin/networksetup -setsecurewebproxystate 'Home'\\''s Wi-Fi' off\n"
            "/usr/sbin/networksetup -setsocksfirewallproxy 'Home'\\''s Wi-Fi' '127.0.0.1' 1080 off\n"
            "/usr/sbin/networksetup -setsocksfirewallproxystate 'Home'\\''s Wi-Fi' on\n"
            "/usr/sbin/networksetup -setproxybypassdomains 'Home'\\''s Wi-Fi' '*.local' 'Home'\\''s'\n");

  // This layer escapes for AppleScript alone: the quote and the backslash each gain a backslash.
  // Shell quoting has already been done by then.
  EXPECT_EQ(sys::applescript("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(sys::admin_source("x"), "do shell script \"x\" with administrator privileges");
}

// The generated text is run by a real shell against a recording networksetup: every
// hostile value arrives as one exact argument, and the password never sits in an
// argument list of osascript.
TEST(SystemProxyWrite, QuotingSurvivesTheShell) {
  FakeTools fakes;
  // The name mixes both kinds of quotes, two command substitutions, a backslash followed by the
  // letter n, and a lone backslash. The password has a real newline, so the two forms must stay
  // distinct.
  const std::string service = "Ann's \"Wi-Fi\" $(touch pwned) `id` \\n \\ end";
  const std::string password = "p'w $(id) `x` \" \\ \n end";
  fakes.file("services", "header\n" + service + "\n");
  fakes.on("networksetup", R"(case "$1" in -listallnetworkservices) cat "$D/services";; esac)");
  // The stand-in of osascript hands the shell text to a real shell, as the system would.
  fakes.on("osascript", "exit 0");
  auto sys = fakes.system();

  Config c;
  c.http = on("$(touch pwned2)", 8080);
  c.http.auth = true;
  c.http.username = "`id`";
  c.http.password = Secret(std::string_view(password));
  c.bypass = {"a'b", "\"c\"", "x\ny"};
  ASSERT_TRUE(set(sys, service, c)) << "";

  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 1u);
  // The dash makes osascript read its source from standard input, which is why the script is taken
  // from the recorded input and not from the arguments.
  EXPECT_EQ(osa[0].args, (std::vector<std::string>{"-"}));
  const std::string script = applescript_value(osa[0].input);

  FakeTools shell_fakes;
  std::string rewritten = script;
  const std::string from = fakes.paths().networksetup.string();
  const std::string to = shell_fakes.paths().networksetup.string();
  // Each search resumes after the inserted path, so the replacement is not scanned again.
  for (auto at = rewritten.find(from); at != std::string::npos; at = rewritten.find(from, at))
    rewritten.replace(at, from.size(), to), at += to.size();
  process::Spec shell{"/bin/sh", {"-c", rewritten}};
  shell.capture = true;
  auto ran = process::run_blocking(std::move(shell));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->succeeded()) << ran->err;
  const auto got = shell_fakes.calls_of("networksetup");
  // Two calls for http, address and state, one state call each for https and socks, and one for
  // the bypass list.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"-setwebproxy", service, "$(touch pwned2)", "8080", "on", "`id`",
                                                   password}));
  EXPECT_EQ(got[1].args, (std::vector<std::string>{"-setwebproxystate", service, "on"}));
  EXPECT_EQ(got[4].args, (std::vector<std::string>{"-setproxybypassdomains", service, "a'b", "\"c\"", "x\ny"}));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  // Looks through the arguments of each recorded tool run, including the listing and the reads
  // after the write.
  for (const auto& call : fakes.calls())
    for (const auto& a : call.args) EXPECT_EQ(a.find(password), std::string::npos) << call.tool;
}

TEST(SystemProxyWrite, ReadsBackAfterWriting) {
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  auto sys = fakes.system();
  Config c;
  c.http = on("10.0.0.2", 8080);
  c.http.username = "sent";
  const auto back = set(sys, "Wi-Fi", c);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->http.auth);
  EXPECT_EQ(back->http.username, "");
  EXPECT_EQ(back->bypass, (std::vector<std::string>{"*.local", "169.254/16"}));
  std::vector<std::string> order;
  for (const auto& call : fakes.calls()) order.push_back(call.tool + " " + (call.args.empty() ? "" : call.args[0]));
  // The name is checked before rights are asked for, a single prompt covers the whole write, and
  // the four reads follow it.
  EXPECT_EQ(order, (std::vector<std::string>{"networksetup -listallnetworkservices", "osascript -",
                                             "networksetup -getwebproxy", "networksetup -getsecurewebproxy",
                                             "networksetup -getsocksfirewallproxy",
                                             "networksetup -getproxybypassdomains"}));
  EXPECT_EQ(fakes.calls()[2].args, (std::vector<std::string>{"-getwebproxy", "Wi-Fi"}));
}

TEST(SystemProxyWrite, Failures) {
  struct Case {
    // Three ways to fail: the user cancels and gets a message of its own, the tool complains and
    // its trimmed error text is quoted, or it is killed without a word and the message ends after
    // the colon.
    const char* osascript;
    const char* want;
  } cases[] = {
      {"echo 'execution error: User canceled. (-128)' >&2; exit 1",
       "Права администратора не даны — настройки сети не тронуты"},
      {"echo '  boom  ' >&2; exit 1", "Не удалось записать настройки: boom"},
      {"kill -9 $$", "Не удалось записать настройки: "},
  };
  for (const auto& c : cases) {
    FakeTools fakes;
    fakes.on("networksetup", networksetup_machine());
    fakes.on("osascript", c.osascript);
    const auto r = set(fakes.system(), "Wi-Fi", Config{});
    ASSERT_FALSE(r) << c.osascript;
    EXPECT_EQ(r.error().text(), c.want);
    // The two calls are the listing and the refused osascript.
    EXPECT_EQ(fakes.calls().size(), 2u) << "nothing is read back after a failed write";
  }

  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  auto sys = fakes.system();
  // Names are matched with their case. Each refusal costs one call, so no proxy setting is queried
  // for an unknown service.
  EXPECT_EQ(get(sys, "wi-fi").error().text(), "Сеть «wi-fi» системе неизвестна");
  EXPECT_EQ(get(sys, "Bluetooth PAN").error().text(), "Сеть «Bluetooth PAN» системе неизвестна");
  EXPECT_EQ(fakes.calls().size(), 2u);

  Config bad;
  bad.socks = on("", 1);
  EXPECT_EQ(set(sys, "Wi-Fi", bad).error().text(), "Укажите адрес прокси");
  // The configuration is refused before administrator rights are requested.
  EXPECT_TRUE(fakes.calls_of("osascript").empty());

  sys.tools.osascript = fakes.dir() / "missing-osascript";
  EXPECT_EQ(set(sys, "Wi-Fi", Config{}).error().text(),
            "Не удалось спросить права: " + (fakes.dir() / "missing-osascript").string() +
                ": нет такого файла или каталога");
  sys.tools.networksetup = "/usr/sbin/networksetup-not-here";
  EXPECT_EQ(services(sys).error().text(),
            "Не удалось спросить систему о сети: /usr/sbin/networksetup-not-here: нет такого файла или каталога");

  FakeTools refusing;
  refusing.on("networksetup", "echo ' out text '; exit 4");
  EXPECT_EQ(services(refusing.system()).error().text(), "Система отказала: out text");
  refusing.on("networksetup", "echo out; echo ' err text ' >&2; exit 4");
  EXPECT_EQ(services(refusing.system()).error().text(), "Система отказала: err text");
}

// Settings read back from the system hold no passwords. Writing such an entry as it came
// would replace the saved login with an empty password; it is switched, never rewritten.
TEST(SystemProxyWrite, ALoginWithoutPasswordIsKept) {
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  auto sys = fakes.system();
  const Config read = *get(sys, "Wi-Fi");
  ASSERT_TRUE(read.http.auth);
  ASSERT_TRUE(set(sys, "Wi-Fi", read));
  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 1u);
  const std::string script = applescript_value(osa[0].input);
  // The blank after the option matters: without it the search would also match -setwebproxystate,
  // which the script must contain.
  EXPECT_EQ(script.find("-setwebproxy "), std::string::npos) << script;
  EXPECT_NE(script.find("-setwebproxystate 'Wi-Fi' on"), std::string::npos) << script;

  Config moved = read;
  // A new address cannot be applied by switching alone. It needs the full command with a password,
  // so set refuses, and the prompt count stays at one.
  moved.http.server = "10.0.0.9";
  EXPECT_EQ(set(sys, "Wi-Fi", moved).error().text(), "Для прокси http с входом нужен пароль");
  EXPECT_EQ(fakes.calls_of("osascript").size(), 1u);
}

// The tunnel's steps write only the SOCKS entry: the web proxy with its login stays.
TEST(SystemProxyWrite, TunnelTouchesOnlySocks) {
  FakeTools fakes;
  fakes.on("networksetup", networksetup_machine());
  auto sys = fakes.system();
  ASSERT_TRUE(point_socks(sys, "Wi-Fi", 40123));
  ASSERT_TRUE(release_socks(sys, "Wi-Fi"));
  const auto osa = fakes.calls_of("osascript");
  ASSERT_EQ(osa.size(), 2u);
  // Puts the real tool's path back so that the expected text does not depend on the temporary
  // folder. Searching from the start each time ends because the replacement does not contain the
  // path looked for.
  const auto plain = [&](std::string text) {
    const std::string fake = fakes.paths().networksetup.string();
    for (auto at = text.find(fake); at != std::string::npos; at = text.find(fake))
      text.replace(at, fake.size(), "/usr/sbin/networksetup");
    return text;
  };
  EXPECT_EQ(plain(applescript_value(osa[0].input)),
            "/usr/sbin/networksetup -setsocksfirewallproxy 'Wi-Fi' '127.0.0.1' 40123 off\n"
            "/usr/sbin/networksetup -setsocksfirewallproxystate 'Wi-Fi' on\n");
  // Releasing switches the entry off and leaves its address and port as they were.
  EXPECT_EQ(plain(applescript_value(osa[1].input)), "/usr/sbin/networksetup -setsocksfirewallproxystate 'Wi-Fi' off\n");
  EXPECT_EQ(release_socks(sys, "Nope").error().text(), "Сеть «Nope» системе неизвестна");
}

}  // namespace
}  // namespace quorl::vpn::system_proxy
