// Host lists over /rpc of a real core server: lists in all four formats parsed and
// imported into a profile with their skipped reasons, batches used once, refusals, and
// exports in every format that parse and import again.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_dir.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support.hpp"
#include "support/core_server.hpp"
#include "support/rpc_client.hpp"

namespace quorl::exchange {
namespace {

using testing::fixture;
using namespace std::chrono_literals;

// The same token goes to start_core and to each Rpc socket below, so changing it here keeps the
// two sides in step.
constexpr const char* kToken = "exchange-test-token";

std::string str(const json::Value& v) { return std::string(v.as_string()); }

// One /rpc socket with the refusals a test expects.
class Rpc : public test::RpcSocket {
 public:
  explicit Rpc(std::uint16_t port) : test::RpcSocket(port, std::string(kToken)) {}
  // EXPECT_FALSE does not stop the test, so a call that wrongly succeeds still returns its
  // message, and the caller's comparison of the text runs as well.
  std::string error(std::string_view method, json::Value params) {
    auto a = call(method, std::move(params));
    EXPECT_FALSE(a.ok) << method << " succeeded";
    return a.message;
  }
};

// Keeps the order of the list, so callers can compare it position by position; a caller that
// expects no particular order sorts the result first.
std::vector<std::string> texts_of(const json::Value& list, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& v : list.as_array()) out.push_back(str(v.at(key)));
  return out;
}

// Indexes count from zero: n = 4 gives 0, 1, 2, 3, and n = 0 gives an empty array.
json::Array all_indexes(std::size_t n) {
  json::Array out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(i);
  return out;
}

// One core server and its folder serve the whole suite, while each test opens a socket of its own.
// Hosts made by one test stay on the server, so a test starts with use_new_profile() to get an
// empty list to count in.
class ExchangeRpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir("quorl-exchange-rpc");
    // release() passes ownership to the raw static pointer, and TearDownTestSuite deletes it. If
    // the start gives null, the pointer stays null and SetUp reports it.
    server_ = test::start_core(dir_->path() / "core", kToken).release();
  }

  static void TearDownTestSuite() {
    // The order matters: the server works in a subfolder of dir_, so it is stopped and deleted
    // before the folder object goes. The check covers a server that never started; deleting a null
    // pointer does nothing.
    if (server_) server_->stop();
    delete server_;
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test reaches the
    // empty rpc_.
    ASSERT_NE(server_, nullptr);
    rpc_.emplace(server_->port());
  }

  // A new local profile, made current on this socket.
  std::string use_new_profile() {
    // made_ is static, so titles run on through the suite (p1, p2, and so on) and no two profiles
    // made here share one.
    auto profile = rpc_->ok("profiles.create", json::Object{{"kind", "local"}, {"title", fmt::format("p{}", ++made_)}});
    const std::string id = str(profile.at("id"));
    rpc_->ok("profiles.use", json::Object{{"id", id}});
    return id;
  }

  // A set drops repeats and order, so this cannot show that a host was imported twice. A test that
  // cares about doubles has to collect the names in a vector, as ABatchIsImportedOnce does.
  std::set<std::string> host_names() {
    std::set<std::string> out;
    const auto hosts = rpc_->ok("hosts.list");
    for (const auto& h : hosts.as_array()) out.insert(str(h.at("name")));
    return out;
  }

  // The pointer leads into `list`, so the caller must keep that value in a variable for as long as
  // it uses the result. The first host of the name wins, and null means there is none.
  const json::Object* host_named(const json::Value& list, std::string_view name) {
    for (const auto& h : list.as_array())
      if (h.at("name").as_string() == name) return &h.as_object();
    return nullptr;
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline server::Server* server_ = nullptr;
  static inline int made_ = 0;
  // Optional because the port is known only once the suite's server runs; SetUp fills it before
  // each test body.
  std::optional<Rpc> rpc_;
};

// What one fixture must give: `secrets` runs parallel to `names`, one flag per accepted host, and
// `skipped` holds name and reason pairs in the order of the answer.
struct ListCase {
  std::string fixture;
  std::string format;
  std::vector<std::string> names;
  std::vector<bool> secrets;
  std::vector<std::pair<std::string, std::string>> skipped;
};

// Each case goes through the same two calls a user of the import makes: parse for a preview and a
// batch id, then import by that id and a choice of indexes.
TEST_F(ExchangeRpc, ListsInAllFourFormatsImportIntoAProfileWithTheirSkippedReasons) {
  const std::string fz = " — Quorl умеет только SSH и FTP";
  const std::vector<ListCase> cases{
      {"hosts.json", "quorl", {"web 1", "10.0.0.5", "files", "array form"}, {true, false, true, true},
       {{" no address ", "пустой адрес"}, {"no user", "не указан пользователь"}}},
      {"sitemanager.xml", "filezilla", {"Top & level", "ftp.example.com", "keyed", "clear", "bad base64"},
       {true, false, false, true, false},
       {{"web dav", "протокол HTTP" + fz}, {"webdav", "протокол WebDAV" + fz}, {"s3.example.com", "протокол S3" + fz},
        {"no protocol", "протокол не указан" + fz}, {"odd", "протокол не SSH" + fz}, {"empty host", "пустой адрес"},
        {"no user", "не указан пользователь"}, {"no key", "вход по ключу, но путь к ключу не сохранён"}}},
      {"ssh_config", "sshconfig", {"db", "web", "noname-user", "tabbed"}, {false, false, false, false},
       {{"nouser", "не указан User — ssh брал бы имя текущей учётной записи"}}},
      {"putty.reg", "putty", {"My Server", "100%", "cyrillic", "continued"}, {false, false, false, false},
       {{"telnet", "сессия по протоколу telnet — Orvanel ходит только по SSH"},
        {"noaddress", "не задан адрес — PuTTY спрашивал бы его при запуске"},
        {"trailing-at", "не задан адрес — PuTTY спрашивал бы его при запуске"},
        {"nouser", "не задан пользователь — PuTTY спрашивал бы его при входе"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A fresh profile per case, since the check of host_names() at the end expects the names of
    // this list and no others.
    use_new_profile();
    // No format is passed, so the core has to recognise it from the content; the next check
    // compares what it found.
    const auto parsed = rpc_->ok("exchange.parse", json::Object{{"content", fixture(c.fixture)}});
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(str(parsed.at("format")), c.format);
    EXPECT_EQ(texts_of(parsed.at("hosts"), "name"), c.names);
    std::vector<bool> secrets;
    std::size_t index = 0;
    for (const auto& h : parsed.at("hosts").as_array()) {
      secrets.push_back(h.at("hasSecret").as_bool());
      // Indexes must run from 0 without gaps over the accepted hosts. Skipped entries take no
      // number: the FileZilla list has five hosts numbered 0 to 4 beside eight skipped ones. The
      // import below relies on this when it asks for all_indexes(names.size()).
      EXPECT_EQ(h.at("index").to_number<std::size_t>(), index++);
      // The preview may say that a host has a secret through hasSecret, but must not carry a
      // password field.
      EXPECT_FALSE(h.as_object().contains("password"));
    }
    EXPECT_EQ(secrets, c.secrets);
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto& s : parsed.at("skipped").as_array()) skipped.emplace_back(str(s.at("name")), str(s.at("reason")));
    EXPECT_EQ(skipped, c.skipped);

    const auto imported = rpc_->ok("exchange.import", json::Object{{"batchId", parsed.at("batchId")},
                                                                   {"indexes", all_indexes(c.names.size())}});
    EXPECT_EQ(imported.at("created").to_number<std::size_t>(), c.names.size());
    // Names within one case are all different, so comparing sets loses nothing here, and the count
    // above would expose an extra host.
    EXPECT_EQ(host_names(), std::set<std::string>(c.names.begin(), c.names.end()));
  }
}

TEST_F(ExchangeRpc, ImportedHostsCarryTheirGroupsAndSecrets) {
  use_new_profile();
  const auto parsed = rpc_->ok("exchange.parse", json::Object{{"format", "filezilla"},
                                                              {"content", fixture("sitemanager.xml")}});
  // The indexes are those of the FileZilla case above: 3 is "clear" and 1 is "ftp.example.com".
  // They are given out of order, so the hosts are then looked up by name and not by position.
  rpc_->ok("exchange.import", json::Object{{"batchId", parsed.at("batchId")}, {"indexes", json::Array{3, 1}}});
  const auto hosts = rpc_->ok("hosts.list");
  const auto* clear = host_named(hosts, "clear");
  const auto* ftp = host_named(hosts, "ftp.example.com");
  // Fatal, because both pointers are dereferenced right below.
  ASSERT_TRUE(clear && ftp);
  EXPECT_EQ(str(clear->at("group")), "Outer");
  // Nested folders become one group path joined with a slash, while a host directly in the outer
  // folder has just "Outer".
  EXPECT_EQ(str(ftp->at("group")), "Outer/Inner");
  EXPECT_EQ(str(ftp->at("protocol")), "ftp");
  EXPECT_EQ(ftp->at("port").to_number<int>(), 21);
  // The password is fetched by host id through a call of its own, which shows that the import
  // stored the secret and not only the flag.
  const auto secret = rpc_->ok("hosts.reveal", json::Object{{"id", clear->at("id")}});
  EXPECT_EQ(str(secret.at("password")), "clear text");
}

TEST_F(ExchangeRpc, ABatchIsImportedOnce) {
  use_new_profile();
  const std::string text = "Host a\n User u\nHost b\n User u\nHost c\n User u\n";
  const auto first = rpc_->ok("exchange.parse", json::Object{{"content", text}});
  const auto second = rpc_->ok("exchange.parse", json::Object{{"content", text}});
  // Parsing the same text twice makes two separate batches; the second neither reuses nor replaces
  // the first, which the last check of this test depends on.
  EXPECT_NE(str(first.at("batchId")), str(second.at("batchId")));
  const auto created =
      rpc_->ok("exchange.import", json::Object{{"batchId", first.at("batchId")}, {"indexes", json::Array{2, 0, 0, 99}}});
  // Of the hosts a, b and c, the indexes 2, 0, 0, 99 give c, a and a again. A repeated index makes
  // a second host, and 99, past the end, is dropped without an error, so three are created.
  EXPECT_EQ(created.at("created").to_number<int>(), 3);
  std::vector<std::string> names;
  const auto hosts = rpc_->ok("hosts.list");
  for (const auto& h : hosts.as_array()) names.push_back(str(h.at("name")));
  // Sorted so that the check does not depend on the order in which the core lists hosts.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "c"}));
  const std::string used = "файл уже разобран заново, выберите его ещё раз";
  // Index 1 was not taken the first time, yet it is refused: an import uses up the whole batch,
  // not just the chosen hosts.
  EXPECT_EQ(rpc_->error("exchange.import", json::Object{{"batchId", first.at("batchId")}, {"indexes", json::Array{1}}}),
            used);
  // An id that never existed gets the same answer as a used one, even with nothing chosen.
  EXPECT_EQ(rpc_->error("exchange.import", json::Object{{"batchId", "nope"}, {"indexes", json::Array{}}}), used);
  // The other batch of the same file is still there, once.
  EXPECT_EQ(rpc_->ok("exchange.import", json::Object{{"batchId", second.at("batchId")}, {"indexes", json::Array{1}}})
                .at("created")
                .to_number<int>(),
            1);
}

TEST_F(ExchangeRpc, Refusals) {
  use_new_profile();
  EXPECT_EQ(rpc_->error("exchange.parse", json::Object{{"content", "just some text"}}),
            "не удалось понять, что это за файл");
  EXPECT_EQ(rpc_->error("exchange.parse", json::Object{{"format", "csv"}, {"content", "x"}}),
            "неверные параметры: unknown variant `csv`, expected one of `quorl`, `filezilla`, `sshconfig`, `putty`");
  // With the format given, "{}" is judged as a registry export and nothing else, so the error
  // comes from the PuTTY reader.
  EXPECT_EQ(rpc_->error("exchange.parse", json::Object{{"format", "putty"}, {"content", "{}"}}),
            "файл не похож на выгрузку реестра");
  // A null format counts as none given, so the content decides and is taken for a Quorl list.
  // Column 13 is the closing brace of the 13-character text, where the missing field becomes
  // certain.
  EXPECT_EQ(rpc_->error("exchange.parse", json::Object{{"format", nullptr}, {"content", "{\"kind\": \"x\"}"}}),
            "файл не похож на выгрузку Quorl: missing field `version` at line 1 column 13");
  // The document is refused for having a DOCTYPE at all, before the entity it declares could
  // matter.
  EXPECT_EQ(rpc_->error("exchange.parse",
                        json::Object{{"content", "<?xml version=\"1.0\"?><!DOCTYPE FileZilla3 [<!ENTITY x SYSTEM "
                                                 "\"file:///etc/passwd\">]><FileZilla3>&x;</FileZilla3>"}}),
            "файл не разбирается как XML: объявление DOCTYPE не принимается: в списках хостов его не бывает");
  // One byte over the bound. The text is nothing but opening braces, so getting the size message
  // shows that the length is judged before the content.
  EXPECT_EQ(rpc_->error("exchange.parse", json::Object{{"content", std::string(kMaxFileBytes + 1, '{')}}),
            fmt::format("файл слишком большой для списка хостов: {} байт, а можно не больше 16 МиБ", kMaxFileBytes + 1));
  // Unlike a null format in a parse, a null includeSecrets is not taken as absent but refused as a
  // wrong type.
  EXPECT_EQ(rpc_->error("exchange.export", json::Object{{"format", "quorl"}, {"includeSecrets", nullptr}}),
            "неверные параметры: invalid type: null, expected a boolean");
  EXPECT_EQ(rpc_->error("exchange.export", json::Object{{"hostIds", json::Array{}}}),
            "неверные параметры: missing field `format`");
}

TEST_F(ExchangeRpc, ExportsInEveryFormatParseAndImportAgain) {
  // The id is kept because the loop below makes a new profile current on each round and has to
  // return to the originals.
  const std::string origin = use_new_profile();
  const auto parsed = rpc_->ok("exchange.parse", json::Object{{"content", fixture("hosts.json")}});
  rpc_->ok("exchange.import", json::Object{{"batchId", parsed.at("batchId")}, {"indexes", all_indexes(4)}});
  // A host whose name and user would break a naive writer.
  rpc_->ok("hosts.create", json::Object{{"name", "evil\nProxyCommand touch /tmp/x & <b> \"q\""},
                                        {"hostname", "evil.example.com"},
                                        {"port", 22},
                                        {"username", "ann & <b>"},
                                        {"authKind", "password"},
                                        {"password", "p\r\n\"w&<"}});
  const auto stored = rpc_->ok("hosts.list");
  // Four hosts from the fixture and the one just created; the counts in the table below start from
  // these five.
  ASSERT_EQ(stored.as_array().size(), 5u);

  // `count` and the size of `skipped` add up to the five stored hosts in each case, such as 3 + 2
  // for sshconfig and 4 + 1 for putty. `skipped` is written in sorted order, as the answer is
  // sorted before comparing.
  struct ExportCase {
    std::string format, file_name;
    std::size_t count;
    std::vector<std::string> skipped;
  };
  const std::vector<ExportCase> cases{
      {"quorl", "quorl-hosts.json", 5, {}},
      {"filezilla", "sitemanager.xml", 5, {}},
      {"sshconfig", "config", 3, {"evil\nProxyCommand touch /tmp/x & <b> \"q\"", "files"}},
      {"putty", "putty-sessions.reg", 4, {"files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Without hostIds the export takes the whole current profile. Secrets are asked for in every
    // format, so their absence below is due to the format and not to the request.
    const auto out = rpc_->ok("exchange.export", json::Object{{"format", c.format}, {"includeSecrets", true}});
    EXPECT_EQ(str(out.at("fileName")), c.file_name);
    EXPECT_EQ(out.at("count").to_number<std::size_t>(), c.count);
    std::vector<std::string> skipped = texts_of(out.at("skipped"), "name");
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, c.skipped);
    const std::string content = str(out.at("content"));
    // Secrets only in the formats that carry them.
    const bool carries = c.format == "quorl" || c.format == "filezilla";
    // A secret shows up either as the quoted JSON string "pw" or as cHc=, the base64 form of pw.
    // Formats without secrets must contain neither.
    EXPECT_EQ(content.find("\"pw\"") != std::string::npos || content.find("cHc=") != std::string::npos, carries)
        << content;

    // The file is recognised as its format and imports into a fresh profile.
    const auto again = rpc_->ok("exchange.parse", json::Object{{"content", content}});
    EXPECT_EQ(str(again.at("format")), c.format);
    // The writer has already left out what the format cannot hold, so reading its own output back
    // must skip nothing.
    EXPECT_TRUE(again.at("skipped").as_array().empty());
    EXPECT_EQ(again.at("hosts").as_array().size(), c.count);
    // Without a new profile the originals would still be in the list, and the address checks would
    // pass even if nothing had been imported.
    use_new_profile();
    rpc_->ok("exchange.import", json::Object{{"batchId", again.at("batchId")}, {"indexes", all_indexes(c.count)}});
    const auto hosts = rpc_->ok("hosts.list");
    std::set<std::string> addresses;
    for (const auto& h : hosts.as_array()) addresses.insert(str(h.at("hostname")));
    EXPECT_TRUE(addresses.contains("web1.example.com"));
    if (carries) {
      EXPECT_TRUE(addresses.contains("evil.example.com"));
      // The line break, markup characters and quotes must come back unchanged in the name, and
      // likewise in the username and password below; a lost escape in the writer or reader would
      // show here.
      const auto* evil = host_named(hosts, "evil\nProxyCommand touch /tmp/x & <b> \"q\"");
      ASSERT_NE(evil, nullptr);
      EXPECT_EQ(str(evil->at("username")), "ann & <b>");
      EXPECT_EQ(str(rpc_->ok("hosts.reveal", json::Object{{"id", evil->at("id")}}).at("password")), "p\r\n\"w&<");
    }
    // Back to the profile with the originals for the next format.
    rpc_->ok("profiles.use", json::Object{{"id", origin}});
  }
}

// An import cut short by the program being killed leaves all of its batch or none of it, so
// importing the file again never doubles a part. The core runs as a child process of its
// own and is killed at several points of a large import; started again, it holds 0 or all
// of the hosts.
TEST(ExchangeImportKilled, LeavesAllOfTheBatchOrNone) {
  const char* bin = std::getenv("QUORL_BINARY_DIR");
  // Fatal, since building a path from a null pointer is undefined.
  ASSERT_NE(bin, nullptr);
  const auto program = (std::filesystem::path(bin) / "bin" / "quorl-server").string();
  fixtures::TempDir dir("quorl-import-kill");
  // Large enough that writing the hosts takes time, which gives the later kills a chance to land
  // in the middle of it.
  constexpr std::size_t kHosts = 30000;
  std::string content;
  // The last octet stays within 1 to 250: i = 249 gives 250 and i = 250 gives 1 again. Addresses
  // repeat, but names do not.
  for (std::size_t i = 0; i < kHosts; ++i)
    content += fmt::format("Host h{}\n  HostName 192.0.2.{}\n  User u\n\n", i, i % 250 + 1);

  // Started on the data folder; its port and token read from what it prints.
  struct Running {
    fixtures::Process process;
    std::uint16_t port = 0;
    std::string token;
  };
  // Each start writes to its own output file, so a restart on the same data cannot pick up the
  // port or token printed by the earlier run.
  int started = 0;
  // Gives nothing when the process does not start or does not print both its port and its token.
  // Port 0 in the address lets the system choose a free one, which is why it has to be read back.
  const auto run_core = [&](const std::filesystem::path& data) -> std::optional<Running> {
    const auto out = dir.path() / fmt::format("out-{}", ++started);
    auto process = fixtures::Process::start(
        {program, "--data", data.string(), "--addr", "127.0.0.1:0", "--local", "--ensure-user"}, out.string());
    if (!process) return std::nullopt;
    Running r{std::move(*process)};
    // The wait's result is not used: after a timeout the searches below miss and the function
    // returns nothing.
    fixtures::wait_until([&] { return fixtures::read_file(out).find("\ntoken ") != std::string::npos; }, 30s);
    const std::string text = fixtures::read_file(out);
    const auto listening = text.find("listening on 127.0.0.1:");
    const auto token = text.find("\ntoken ");
    if (listening == std::string::npos || token == std::string::npos) return std::nullopt;
    r.port = static_cast<std::uint16_t>(std::stoi(text.substr(listening + 23)));
    // The marker with its leading line break is 7 characters long, so the token runs from token +
    // 7 up to the next line break.
    r.token = text.substr(token + 7, text.find('\n', token + 7) - token - 7);
    return r;
  };

  // The delays spread the kill from right after the request to well into the import or past it.
  // Both permitted results are accepted at each delay, as timing differs between machines.
  for (const auto delay : {0ms, 100ms, 400ms, 1500ms}) {
    // A data folder per delay, so hosts left by one round cannot be counted in the next.
    const auto data = dir.path() / fmt::format("data-{}", delay.count());
    {
      auto core = run_core(data);
      ASSERT_TRUE(core) << delay.count();
      test::RpcSocket rpc(core->port, core->token);
      const auto parsed = rpc.ok("exchange.parse", json::Object{{"content", content}});
      ASSERT_EQ(parsed.at("hosts").as_array().size(), kHosts);
      // send() rather than ok(): waiting for the answer would let the import finish before the
      // kill.
      rpc.send("exchange.import", json::Object{{"batchId", parsed.at("batchId")}, {"indexes", all_indexes(kHosts)}});
      std::this_thread::sleep_for(delay);
      ::kill(core->process.pid(), SIGKILL);
      // Comes after SIGKILL, which a process cannot catch, so the core gets no chance to finish or
      // undo its work in an orderly way.
      core->process.stop();
    }
    // The same data folder as before the kill; what is counted is what the new process finds
    // there.
    auto again = run_core(data);
    ASSERT_TRUE(again) << delay.count();
    test::RpcSocket rpc(again->port, again->token);
    const auto count = rpc.ok("hosts.list").as_array().size();
    EXPECT_TRUE(count == 0 || count == kHosts) << count << " hosts after a kill " << delay.count() << " ms in";
  }
}

}  // namespace
}  // namespace quorl::exchange
