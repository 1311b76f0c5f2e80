// The system's VPN services against recording stand-ins of scutil, plutil and open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "vpn/services.hpp"

namespace quorl::vpn {
namespace {

namespace fs = std::filesystem;
using testing::FakeTools;

// Exercises the path of a VPN service through the system's tools: reading the listing, starting
// and polling a connection, opening a profile, and turning stored network settings back into one.
// Small shell scripts play the tools, and the tests inspect the arguments they recorded as well as
// the returned values. Parsing, argument building and lookup in the settings are also called
// directly with fixed input. A listing also clears out old profile files, so the sweep is tested
// through list.
Creds creds(std::string user, std::string password, std::string secret) {
  Creds c;
  c.username = std::move(user);
  c.password = Secret(std::string_view(password));
  c.secret = Secret(std::string_view(secret));
  return c;
}

TEST(VpnServices, ParsesTheListing) {
  // Three of the seven lines are services. The heading, the line without a quoted name, the one
  // without parentheses and the empty one yield no entry and no error.
  const auto got = sys::parse(
      "Available network connection services in the current set (*=enabled):\n"
      "* (Connected)      6B2B-11 PPP --> L2TP       \"Office\"   [PPP:L2TP]\r\n"
      "* (connected) 77 IPSec \"Home \\\"VPN\"  [IPSec]\n"
      "- (Connecting)    \"Bare\"\n"
      "* (Disconnected) AA no name here\n"
      "*Disconnected \"no parenthesis\"\n"
      "\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "6B2B-11");
  EXPECT_EQ(got[0].name, "Office");
  // The line names both PPP and L2TP, and the more specific one is the kind.
  EXPECT_EQ(got[0].kind, "L2TP");
  EXPECT_TRUE(got[0].connected);
  EXPECT_EQ(got[1].name, "Home \\");  // no unescaping: the name ends at the next quote
  // The state is compared without regard to case here; connect, tested further down, is stricter.
  EXPECT_TRUE(got[1].connected);
  // A line with just a state and a name still counts, with an empty id and kind. It shows
  // "Connecting", which is not yet connected.
  EXPECT_EQ(got[2].id, "");
  EXPECT_EQ(got[2].kind, "");
  EXPECT_FALSE(got[2].connected);
  EXPECT_EQ(sys::parse("* (Connected) X IPSec \"A\" [IPSec]")[0].kind, "IPSec");
}

TEST(VpnServices, StartArguments) {
  // An empty field adds neither its flag nor an empty argument.
  EXPECT_EQ(sys::args(creds("", "", "s3")), (std::vector<std::string>{"--secret", "s3"}));
  // Credentials are passed on untrimmed, as separate arguments, so the blank inside the password
  // needs no quoting.
  EXPECT_EQ(sys::args(creds(" u ", "p w", "")), (std::vector<std::string>{"--user", " u ", "--password", "p w"}));
  EXPECT_TRUE(sys::args(Creds{}).empty());
}

// Each status query takes the next line of the file `states`.
constexpr const char* kScutil = R"(case "$2" in
  status) k=$(cat "$D/k" 2>/dev/null || echo 0); k=$((k+1)); echo "$k" > "$D/k"
          s=$(sed -n "${k}p" "$D/states"); [ -n "$s" ] || s=$(tail -n 1 "$D/states"); printf '%s\nExtended Status <dictionary> {\n' "$s" ;;
esac)";

TEST(VpnServices, ConnectPollsUntilConnected) {
  FakeTools fakes;
  fakes.on("scutil", kScutil);
  fakes.file("states", "Connecting\n  Connecting \nConnected\n");
  auto sys = fakes.system();
  ASSERT_TRUE(connect(sys, "Office", creds("", "", "k")));
  const auto calls = fakes.calls_of("scutil");
  // One start and three status queries. Between three queries lie two pauses, which the sleeps
  // below confirm.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--nc", "start", "Office", "--secret", "k"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"--nc", "status", "Office"}));
  EXPECT_EQ(fakes.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400),
                                                                    std::chrono::milliseconds(400)}));
}

TEST(VpnServices, ConnectFailures) {
  struct Case {
    const char* states;
    const char* want;
    // Status queries expected, with the start call not counted. "Connecting" lasts through the
    // limit and takes 5, while "Invalid" and "Disconnected" end the wait at the second query.
    // Lower-case "connected" is not accepted as success, so polling goes on past it. An empty
    // state is polled to the limit and then reported as a broken connection.
    std::size_t polls;
  } cases[] = {
      {"Connecting\n", "Подключение «Office» осталось в состоянии «Connecting»", 5},
      {"Connecting\nInvalid\n", "Подключение «Office» осталось в состоянии «Invalid»", 2},
      {"connected\nDisconnected\n",
       "Система оборвала подключение «Office». Обычно это неверный логин, пароль или общий ключ: у служб из "
       "системных настроек ключ лежит в связке ключей, и его нужно вписать здесь.",
       2},
      {"\n", "Система оборвала подключение «Office». Обычно это неверный логин, пароль или общий ключ: у служб из "
             "системных настроек ключ лежит в связке ключей, и его нужно вписать здесь.",
       5},
  };
  for (const auto& c : cases) {
    FakeTools fakes;
    fakes.on("scutil", kScutil);
    fakes.file("states", c.states);
    auto sys = fakes.system();
    sys.connect_limit = std::chrono::seconds(2);
    const auto r = connect(sys, "Office", Creds{});
    ASSERT_FALSE(r) << c.states;
    EXPECT_EQ(r.error().text(), c.want);
    // 2 s at 400 ms: queries at 0, 0.4 .. 1.6 s.
    EXPECT_EQ(fakes.calls_of("scutil").size(), 1 + c.polls) << c.states;
    // Empty credentials leave the start command bare.
    EXPECT_EQ(fakes.calls_of("scutil")[0].args, (std::vector<std::string>{"--nc", "start", "Office"}));
  }

  FakeTools fakes;
  // A refused start returns the tool's trimmed error text and is not followed by a status query.
  fakes.on("scutil", "echo ' No service ' >&2; exit 1");
  EXPECT_EQ(connect(fakes.system(), "Office", Creds{}).error().text(), "No service");
  EXPECT_EQ(fakes.calls().size(), 1u);
  // With no output to quote, a general message naming the connection takes its place.
  fakes.on("scutil", "exit 3");
  EXPECT_EQ(disconnect(fakes.system(), "Office").error().text(), "Система отказала подключению «Office»");
  EXPECT_EQ(fakes.calls().back().args, (std::vector<std::string>{"--nc", "stop", "Office"}));

  auto sys = fakes.system();
  // One missing tool gives two messages: the cause after the colon is the same, while the
  // beginning tells which operation needed it.
  sys.tools.scutil = fakes.dir() / "none";
  const std::string missing = (fakes.dir() / "none").string() + ": нет такого файла или каталога";
  EXPECT_EQ(disconnect(sys, "Office").error().text(), "Не удалось выполнить scutil: " + missing);
  EXPECT_EQ(list(sys, fakes.dir()).error().text(), "Не удалось спросить систему о VPN: " + missing);

  // A tool that exists but cannot be run is refused the same way.
  fakes.file("states", "not a program");
  // This is a plain data file without the right to execute, so starting it fails on permission and
  // not on a missing path.
  sys.tools.scutil = fakes.dir() / "states";
  EXPECT_EQ(disconnect(sys, "Office").error().text(),
            "Не удалось выполнить scutil: " + (fakes.dir() / "states").string() + ": доступ запрещён");
}

void age(const fs::path& p, int seconds) {
  struct timeval tv[2];
  ::gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= seconds;
  tv[1] = tv[0];
  // lutimes changes the times of a link itself, where utimes would follow it and age the target.
  ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
}

TEST(VpnServices, SweepKeepsAnHour) {
  FakeTools fakes;
  fakes.on("scutil", R"(printf 'header\n* (Disconnected) 1 IPSec "A" [IPSec]\n'; exit 2)");
  const fs::path data = fakes.dir() / "data";
  auto got = list(fakes.system(), data);  // no profiles folder: nothing to clear
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);  // the exit status is not looked at

  const fs::path dir = sys::profiles_dir(data);
  fs::create_directories(dir);
  // The plain file "link" is a placeholder; it is removed before the symbolic link of that name is
  // made, since create_symlink fails on an existing path.
  for (const char* n : {"young.mobileconfig", "old.mobileconfig", "link"}) std::ofstream(dir / n) << "x";
  // The limit lies between 3599 and 3601 seconds, which leaves about one second between this call
  // and the sweep before the young file would pass the hour.
  age(dir / "young.mobileconfig", 3599);
  age(dir / "old.mobileconfig", 3601);
  fs::remove(dir / "link");
  fs::create_symlink(dir / "young.mobileconfig", dir / "link");
  age(dir / "link", 7200);  // the link's own time counts, and only the link goes
  ASSERT_TRUE(list(fakes.system(), data));
  EXPECT_TRUE(fs::exists(dir / "young.mobileconfig"));
  EXPECT_FALSE(fs::exists(dir / "old.mobileconfig"));
  // exists would follow the link to its target, so the check asks about the link itself.
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
}

TEST(VpnServices, InstallIsPrivateAndLeavesNothing) {
  FakeTools fakes;
  // The opener reports the file's mode and keeps a copy of what it was given.
  fakes.on("open", R"(stat -c %a "$1" > "$D/mode"; cp "$1" "$D/given")");
  const fs::path data = fakes.dir() / "data";
  const fs::path dir = sys::profiles_dir(data);
  fs::create_directories(dir);
  // A leftover readable by others sits at the very path import will use. Writing into it as it
  // stands would keep mode 644, so the check for 600 below covers this case.
  std::ofstream(dir / "Office-VPN.mobileconfig") << "stale";
  fs::permissions(dir / "Office-VPN.mobileconfig", fs::perms(0644));

  // Traced through: the Windows folders are cut off, both .mobileconfig endings removed, the blank
  // turned into a dash and one ending added, which gives Office-VPN.mobileconfig.
  ASSERT_TRUE(import(fakes.system(), data, "C:\\Users\\ann\\Office VPN.mobileconfig.mobileconfig",
                     "<plist>com.apple.vpn.managed</plist>"));
  const auto opened = fakes.calls_of("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args, (std::vector<std::string>{(dir / "Office-VPN.mobileconfig").string()}));
  std::ifstream mode(fakes.dir() / "mode"), given(fakes.dir() / "given");
  std::string m((std::istreambuf_iterator<char>(mode)), {}), g((std::istreambuf_iterator<char>(given)), {});
  EXPECT_EQ(m, "600\n");
  EXPECT_EQ(g, "<plist>com.apple.vpn.managed</plist>");
  EXPECT_FALSE(fs::exists(dir / "Office-VPN.mobileconfig"));

  // Content that does not mention a VPN payload is refused before a file is opened, so the count
  // below stays at one.
  EXPECT_EQ(import(fakes.system(), data, "a.mobileconfig", "<plist/>").error().text(),
            "В этом файле нет подключения VPN");
  EXPECT_EQ(fakes.calls_of("open").size(), 1u);

  fakes.on("open", "exit 1");
  // The bare payload name is enough to get past the content check, so this case reaches the opener
  // and tests its refusal.
  EXPECT_EQ(import(fakes.system(), data, "x", "com.apple.vpn.managed").error().text(),
            "Система не приняла профиль подключения");
  auto sys = fakes.system();
  sys.tools.open = "/nonexistent/open";
  EXPECT_EQ(import(sys, data, "x", "com.apple.vpn.managed").error().text(),
            "Не удалось открыть профиль: /nonexistent/open: нет такого файла или каталога");
  // Neither the refusal nor the failed start may leave a profile behind, as it can hold passwords.
  EXPECT_TRUE(fs::is_empty(dir));

  // Both slashes separate folders, so only "2" is left of the whole name.
  EXPECT_EQ(import_name("a/b\\VPN: офис/2"), "2.mobileconfig");
  // The ending is recognised in lower case only. In capitals it is treated as part of the name,
  // its dot becomes a dash, and a proper ending is added.
  EXPECT_EQ(import_name("VPN: офис.MOBILECONFIG"), "VPN--офис-MOBILECONFIG.mobileconfig");
}

// Two services share the name "Office", and "B" is written first although "A" is the one found.
// "A" also has an IPSec block beside its IKEv2 one and a number where a text belongs, which shows
// what is taken from where. "C" and "D" are kinds that cannot be exported.
constexpr const char* kPreferences = R"({"NetworkServices": {
  "B": {"UserDefinedName": "Office", "Interface": {"Type": "PPP", "SubType": "L2TP"},
        "PPP": {"CommRemoteAddress": "vpn.example", "AuthName": "ann", "AuthPassword": "never"},
        "IPv4": {"OverridePrimary": 1}},
  "A": {"UserDefinedName": "Office", "Interface": {"Type": "VPN", "SubType": "com.apple.ipsec.ikev2"},
        "IKEv2": {"RemoteAddress": "ike.example"},
        "IPSec": {"RemoteAddress": "ignored", "RemoteIdentifier": "rid", "LocalIdentifier": 5},
        "IPv4": {"OverridePrimary": true}},
  "C": {"UserDefinedName": "Other", "Interface": {"Type": "PPP", "SubType": "PPTP"}},
  "D": {"UserDefinedName": "Tool", "Interface": {"Type": "VPN", "SubType": "com.example.vpn"}}
}})";

TEST(VpnServices, Export) {
  FakeTools fakes;
  fakes.file("prefs.json", kPreferences);
  fakes.on("plutil", R"(cat "$D/prefs.json")");
  auto sys = fakes.system();
  const auto got = export_service(sys, "Office");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->file_name, "Office.mobileconfig");
  // The address in the IKEv2 block wins over "ignored" in IPSec, while the remote identifier,
  // absent from IKEv2, is taken from IPSec.
  EXPECT_NE(got->content.find("<key>RemoteAddress</key><string>ike.example</string>"), std::string::npos);
  EXPECT_NE(got->content.find("<key>RemoteIdentifier</key><string>rid</string>"), std::string::npos);
  // The stored value is the number 5, so the key is left out instead of being converted.
  EXPECT_EQ(got->content.find("LocalIdentifier"), std::string::npos);
  EXPECT_NE(got->content.find("OverridePrimary"), std::string::npos);
  // The output option with a dash sends the JSON to standard output; without it plutil would
  // convert the preferences file in place.
  EXPECT_EQ(fakes.calls_of("plutil")[0].args,
            (std::vector<std::string>{"-convert", "json", "-o", "-", (fakes.dir() / "preferences.plist").string()}));

  // An unsupported PPP subtype, another program's service and an unknown name get the same answer.
  for (const char* name : {"Other", "Tool", "Missing"})
    EXPECT_EQ(export_service(sys, name).error().text(),
              std::string("Подключение «") + name +
                  "» заведено не системой, а своей программой — профилем его не выгрузить");
  // The tool succeeds here but its output is cut short, which is told apart from the tool's own
  // failure below.
  fakes.on("plutil", "echo '{' ");
  EXPECT_EQ(export_service(sys, "Office").error().text(), "Настройки сети записаны непонятным образом");
  fakes.on("plutil", "exit 1");
  EXPECT_EQ(export_service(sys, "Office").error().text(), "Система не дала прочитать настройки сети");
}

TEST(VpnServices, FindReadsOnlyWhatItMay) {
  auto prefs = json::parse(kPreferences);
  ASSERT_TRUE(prefs);
  const auto found = sys::find(*prefs, "Office");  // "A" comes before "B"
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, "ikev2");
  EXPECT_EQ(found->localId, "");  // not a text
  EXPECT_TRUE(found->allTraffic);
  // With "A" gone the same name leads to "B", the L2TP service, whose values come from its PPP
  // block.
  prefs->as_object()["NetworkServices"].as_object().erase("A");
  const auto l2tp = sys::find(*prefs, "Office");
  ASSERT_TRUE(l2tp);
  EXPECT_EQ(l2tp->kind, "l2tp");
  EXPECT_EQ(l2tp->server, "vpn.example");
  EXPECT_EQ(l2tp->username, "ann");
  // The settings hold "never" as AuthPassword, and it must not be carried into the result.
  EXPECT_EQ(l2tp->password.view(), "");
  // Settings that are not an object give no result instead of an exception.
  EXPECT_FALSE(sys::find(json::Value(json::Array{}), "Office"));
}

}  // namespace
}  // namespace quorl::vpn
