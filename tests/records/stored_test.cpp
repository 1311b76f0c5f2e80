// Texts the store keeps, the sync snapshot and the host-list file: golden bytes and
// their readers.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/inputs.hpp"
#include "records/reader.hpp"
#include "records/stored.hpp"
#include "records/sync.hpp"
#include "json/wiping.hpp"

namespace quorl::test {
namespace {

using namespace quorl::model;

Secret secret(std::string_view s) { return Secret(s); }

// The unnamed namespace keeps this helper local to its source file, so the one of the same name in
// the reader test does not clash with it.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<read>") : r.error().text();
}

// The two records treat an unset secret differently: StoredSecrets leaves the key out, while
// StoredProxySecret writes it as null. Both forms are fixed here byte for byte, so changing either
// changes what the store holds.
TEST(StoredRecords, SecretsTexts) {
  EXPECT_EQ(records::to_text(StoredSecrets{}).view(), "{}");
  EXPECT_EQ(records::to_text(StoredSecrets{std::nullopt, secret("pp")}).view(), R"({"passphrase":"pp"})");
  EXPECT_EQ(records::to_text(StoredSecrets{secret("a\"b\nЖ"), secret("x")}).view(),
            "{\"password\":\"a\\\"b\\nЖ\",\"passphrase\":\"x\"}");
  // An absent key and an explicit null both read as an unset secret, and spaces around the object
  // do not matter.
  for (std::string_view text : {"{}", R"({"password":null,"passphrase":null})", " { } "}) {
    auto r = records::read_text<StoredSecrets>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, StoredSecrets{}) << text;
  }
  auto back =
      records::read_text<StoredSecrets>(records::to_text(StoredSecrets{secret("a\"b\nЖ"), std::nullopt}).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->password->view(), "a\"b\nЖ");

  EXPECT_EQ(records::to_text(StoredProxySecret{}).view(), R"({"password":null})");
  EXPECT_EQ(records::to_text(StoredProxySecret{secret("p")}).view(), R"({"password":"p"})");
}

TEST(StoredRecords, PasswordsRoundTripUnchanged) {
  // Short ones sit inside the string object, long ones on the heap; escapes, a NUL and
  // text beyond ASCII must all come back byte for byte.
  const std::string_view passwords[] = {
      "",
      "p",
      "correct horse battery staple, a long one",
      std::string_view("nul\0inside", 10),
      "\"quoted\" \\ back\tslash\n",
      "пароль \u2603 ☃ 🔑",
  };
  // The empty password is a set optional with no characters, so it must not come back as an absent
  // one. The entry with a NUL is given with its length of 10, because a view made from the bare
  // literal would end after "nul".
  for (std::string_view pw : passwords) {
    const StoredSecrets stored{secret(pw), secret(pw)};
    auto back = records::read_text<StoredSecrets>(records::to_text(stored).view());
    ASSERT_TRUE(back) << pw;
    EXPECT_EQ(*back, stored) << pw;

    auto proxy = records::read_text<StoredProxySecret>(records::to_text(StoredProxySecret{secret(pw)}).view());
    ASSERT_TRUE(proxy) << pw;
    EXPECT_EQ(proxy->password->view(), pw);
  }
}

// The secrets of a rule must lie on the wiping memory resource once the record is read, although
// the caller parsed the whole value without asking for that resource.
TEST(StoredRecords, SecretsOfASavedNetworkSettingStayOnWipingMemory) {
  auto parsed =
      json::parse(R"({"kind":"vpn","name":"office","config":{},"secrets":{"password":"a long secret of the rule"}})");
  ASSERT_TRUE(parsed);
  auto rule = records::read<NetRuleInput>(*parsed);
  ASSERT_TRUE(rule) << rule.error().text();
  ASSERT_TRUE(rule->secrets);
  // Compares the addresses of the memory resources, so a value with equal content that sits on
  // another resource still fails.
  EXPECT_EQ(rule->secrets->get().storage().get(), json::wiping_resource());
  EXPECT_EQ(rule->secrets->get().at("password").as_string(), "a long secret of the rule");
}

// An empty object has to equal a default-constructed config, and writing that config spells out
// each key, even the empty strings. A changed default therefore shows up in the golden text below.
TEST(StoredRecords, AssistantConfigDefaultsAndLimits) {
  auto empty = records::read_text<AssistantConfig>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AssistantConfig{});
  EXPECT_EQ(records::to_text(*empty).view(),
            R"({"provider":"open-router","apiKey":"","manageKey":"","proxyapiKey":"","model":"","mode":"",)"
            R"("reasoning":false,"historyLimit":20})");

  AssistantConfig c;
  c.provider = AssistantProvider::CodexCli;
  c.model = "m";
  c.reasoning = true;
  // The largest u32, which must survive the round trip. One more, 4294967296, is refused further
  // down at column 26, the last digit of the number.
  c.historyLimit = 4294967295u;
  auto round = records::read_text<AssistantConfig>(records::to_text(c).view());
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, c);

  EXPECT_EQ(error_of(records::read_text<AssistantConfig>(R"({"historyLimit":4294967296})")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 26");
  EXPECT_EQ(error_of(records::read_text<AssistantConfig>(R"({"provider":"gpt"})")),
            "unknown variant `gpt`, expected one of `open-router`, `proxy-api`, `claude-cli`, `codex-cli` "
            "at line 1 column 17");
}

TEST(StoredRecords, AccountsAndSettings) {
  EXPECT_EQ(error_of(records::read_text<ServerAccount>(R"({"url":"u","username":"n"})")),
            "missing field `token` at line 1 column 26");
  // The array ends where username at index 1 is due, which gives length 1. The 4 elements include
  // the optional userId.
  EXPECT_EQ(error_of(records::read_text<ServerAccount>(R"(["u"])")),
            "invalid length 1, expected struct ServerAccount with 4 elements at line 1 column 5");
  EXPECT_EQ(records::to_text(ServerAccount{"https://s", "me", secret("t")}).view(),
            R"({"url":"https://s","username":"me","token":"t"})");
  // The account's id on the server follows only when the server said it.
  const ServerAccount known{"https://s", "me", secret("t"), "u-1"};
  EXPECT_EQ(records::to_text(known).view(), R"({"url":"https://s","username":"me","token":"t","userId":"u-1"})");
  EXPECT_EQ(records::read_text<ServerAccount>(records::to_text(known).view()).value(), known);

  // The unknown key note is skipped on reading and so is gone from the text written back.
  auto p = records::read_text<ServerProfileSecret>(R"({"note":[1],"url":"u","username":"n","token":"t","passphrase":"p"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(records::to_text(*p).view(), R"({"url":"u","username":"n","token":"t","passphrase":"p"})");

  EXPECT_EQ(records::to_text(ProxyLineConfig{secret("k")}).view(), R"({"apiKey":"k"})");
  // A missing apiKey reads as an empty secret, not as an error.
  EXPECT_EQ(records::read_text<ProxyLineConfig>("{}")->apiKey.view(), "");

  // The remoteId is not given and reads as an empty string, whereas a missing server, checked
  // below, is an error.
  auto setup = records::read<model::Setup>(*json::parse(R"({"name":"v","kind":"ikev2","server":"s","allTraffic":true})"));
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->allTraffic);
  EXPECT_EQ(setup->remoteId, "");
  EXPECT_EQ(error_of(records::read<model::Setup>(*json::parse(R"({"name":"v","kind":"ikev2"})"))), "missing field `server`");
}

// Sets just the identity, the times and the basic connection fields. The rest keeps the defaults
// of the struct, which the golden text then shows, so authKind appears there as "password".
SyncedHost bare_host() {
  SyncedHost s;
  s.id = "h1";
  s.createdAt = "2024-01-01T00:00:00Z";
  s.updatedAt = "2024-01-02T00:00:00Z";
  s.host.name = "web";
  s.host.hostname = "10.0.0.1";
  s.host.port = 22;
  s.host.username = "root";
  return s;
}

TEST(SyncSnapshotText, GoldenBytesAndRoundTrip) {
  EXPECT_EQ(sync_snapshot_to_string({}).view(), R"({"hosts":[]})");

  // The fields of the host follow id, createdAt and updatedAt at the same level, not in a nested
  // object. Unset optionals are written as null and empty tags as [], unlike in the host-list
  // file, which leaves them out.
  const std::string bare =
      R"({"hosts":[{"id":"h1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",)"
      R"("name":"web","hostname":"10.0.0.1","port":22,"username":"root","protocol":"sftp","authKind":"password",)"
      R"("keyPath":null,"group":null,"tags":[],"password":null,"passphrase":null,"forgetSecret":false,)"
      R"("proxyMode":"off","proxyId":null,"proxyTag":null}]})";
  EXPECT_EQ(sync_snapshot_to_string({bare_host()}).view(), bare);

  // Each field set from here on differs from its default, so one that is lost in writing or
  // reading makes the comparison fail.
  SyncedHost full = bare_host();
  full.host.protocol = Protocol::Ftp;
  full.host.authKind = AuthKind::Key;
  full.host.keyPath = "/k";
  full.host.group = "g";
  full.host.tags = {"a", "b"};
  full.host.password = secret("p\"w");
  full.host.passphrase = secret("pp");
  full.host.forgetSecret = true;
  full.host.proxyMode = ProxyMode::Auto;
  full.host.proxyId = "px";
  full.host.proxyTag = "t";

  // In the second list a bare host follows a full one, so values carried over from the first
  // record to the next would be noticed.
  for (const auto& hosts : {std::vector<SyncedHost>{bare_host()}, std::vector<SyncedHost>{full, bare_host()}}) {
    auto back = sync_snapshot_from_string(sync_snapshot_to_string(hosts).view());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->hosts, hosts);
  }
}

// The snapshot as an older build reads it: a record of the hosts alone.
struct OlderSnapshot {
  std::vector<SyncedHost> hosts;
};
// The hosts key has a default, so a snapshot without it reads as an empty list, and no other key
// is known to this record.
const records::RecordSpec<OlderSnapshot>& record_spec(std::type_identity<OlderSnapshot>) {
  static const records::RecordSpec<OlderSnapshot> spec{
      "SyncSnapshot", {records::with_default("hosts", &OlderSnapshot::hosts, std::vector<SyncedHost>{})}};
  return spec;
}

// Deletion marks follow the hosts only when there is one, so a vault without deletions is
// the older text byte for byte; an older reader skips the key and still has every host.
TEST(SyncSnapshotText, DeletionMarksFollowTheHostsAndOlderReadersSkipThem) {
  // The marks stand in descending order of both id and time, so sorting them in ascending order on
  // the way out or back would break the checks. The fraction in the first time must come back as
  // written.
  const std::vector<DeletionMark> marks{{"h9", "2026-01-03T00:00:00.5Z"}, {"h8", "2026-01-02T00:00:00Z"}};
  const Secret without = sync_snapshot_to_string({bare_host()}, {});
  EXPECT_EQ(without.view(), sync_snapshot_to_string({bare_host()}).view());
  EXPECT_EQ(without.view().find("deleted"), std::string_view::npos);

  const Secret with = sync_snapshot_to_string({bare_host()}, marks);
  // A view into the secret above, which has to stay alive for as long as the text is used.
  const std::string_view text = with.view();
  // Dropping the last character removes the closing brace. What remains must open the longer text
  // unchanged, with the deleted key following right after the hosts array.
  EXPECT_TRUE(text.starts_with(without.view().substr(0, without.view().size() - 1)));
  EXPECT_TRUE(text.ends_with(
      R"(,"deleted":[{"id":"h9","deletedAt":"2026-01-03T00:00:00.5Z"},{"id":"h8","deletedAt":"2026-01-02T00:00:00Z"}]})"));

  auto back = sync_snapshot_from_string(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->hosts, std::vector<SyncedHost>{bare_host()});
  EXPECT_EQ(back->deleted, marks);
  auto older = records::read_text<OlderSnapshot>(text);
  ASSERT_TRUE(older) << older.error().text();
  EXPECT_EQ(older->hosts, std::vector<SyncedHost>{bare_host()});
  // And a vault an older build wrote reads with no marks.
  EXPECT_TRUE(sync_snapshot_from_string(without.view())->deleted.empty());
  // A mark needs both of its fields. Column 33 is the closing brace of the mark itself, not the
  // end of the document.
  EXPECT_EQ(error_of(sync_snapshot_from_string(R"({"hosts":[],"deleted":[{"id":"h"}]})")),
            "missing field `deletedAt` at line 1 column 33");
}

TEST(SyncSnapshotText, Reading) {
  // The keys that belong to the host, complete in themselves, so a case can leave out or spoil one
  // of the record's own keys and get just that error.
  const std::string fields = R"("name":"n","hostname":"h","port":1,"username":"u","authKind":"agent")";
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // Both lists may be absent, so {} reads. A host's own id, createdAt and updatedAt must be there,
  // and a missing host field is reported at the brace closing that host: column 52 when name is
  // absent. A repeated key is an error even among the keys set apart, with the position at the end
  // of the second key, column 93 for port. Unlike HostInput, a synced host has no array form and
  // is refused at its opening bracket, column 11.
  const Case cases[] = {
      {"{}", "<read>"},
      {R"({"other":1})", "<read>"},
      {R"({"hosts":[{"id":"i","createdAt":"c","updatedAt":"u","note":"x",)" + fields + "}]}", "<read>"},
      {R"({"hosts":[{"id":"i","createdAt":"c","protocol":{"ftp":null},)" + fields + "}]}",
       "missing field `updatedAt` at line 1 column 129"},
      {R"({"hosts":[{"id":"i","createdAt":"c","updatedAt":"u"}]})", "missing field `name` at line 1 column 52"},
      // host keys are set apart from the host's own: a null among them is a unit value
      {R"({"hosts":[{"id":"i","createdAt":"c","updatedAt":"u","keyPath":null,"tags":[null],)" + fields + "}]}",
       "invalid type: unit value, expected a string at line 1 column 79"},
      {R"({"hosts":[{"id":null}]})", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"hosts":[{"id":"i","id":"j"}]})", "duplicate field `id` at line 1 column 24"},
      {R"({"hosts":[{"id":"i","createdAt":"c","updatedAt":"u","port":2,)" + fields + "}]}",
       "duplicate field `port` at line 1 column 93"},
      {R"({"hosts":[],"hosts":[]})", "duplicate field `hosts` at line 1 column 19"},
      {R"({"hosts":[["i","c","u"]]})", "invalid type: sequence, expected struct SyncedHost at line 1 column 11"},
      {R"({"hosts":[]} {})", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(sync_snapshot_from_string(c.text)), c.expected) << c.text;
}

TEST(HostListFile, GoldenBytes) {
  // The text is indented by two spaces and has no line break at the end. An empty list stays on
  // one line as [].
  EXPECT_EQ(quorl_file_to_string({}),
            "{\n"
            "  \"kind\": \"quorl.hosts\",\n"
            "  \"version\": 1,\n"
            "  \"hosts\": []\n"
            "}");

  // The five empty braces stand for keyPath, group, tags, password and passphrase. None of these
  // keys may appear in the text for this host.
  QuorlHost plain{"web", "w.example", 22, "root", Protocol::Sftp, AuthKind::Agent, {}, {}, {}, {}, {}};
  // The slash in the password is written as it is and the tab as \t. The unset passphrase gets no
  // key, although the password beside it does.
  QuorlHost tagged{"db", "10.0.0.2", 2222, "admin", Protocol::Ftp, AuthKind::Key, "/k/id", "prod",
                   {"a", "b"},   secret("p/w\t"), std::nullopt};
  EXPECT_EQ(quorl_file_to_string({plain, tagged}),
            "{\n"
            "  \"kind\": \"quorl.hosts\",\n"
            "  \"version\": 1,\n"
            "  \"hosts\": [\n"
            "    {\n"
            "      \"name\": \"web\",\n"
            "      \"hostname\": \"w.example\",\n"
            "      \"port\": 22,\n"
            "      \"username\": \"root\",\n"
            "      \"protocol\": \"sftp\",\n"
            "      \"authKind\": \"agent\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"db\",\n"
            "      \"hostname\": \"10.0.0.2\",\n"
            "      \"port\": 2222,\n"
            "      \"username\": \"admin\",\n"
            "      \"protocol\": \"ftp\",\n"
            "      \"authKind\": \"key\",\n"
            "      \"keyPath\": \"/k/id\",\n"
            "      \"group\": \"prod\",\n"
            "      \"tags\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"password\": \"p/w\\t\"\n"
            "    }\n"
            "  ]\n"
            "}");

  auto back = quorl_file_from_string(quorl_file_to_string({plain, tagged}));
  ASSERT_TRUE(back);
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the comma between plain and tagged.
  EXPECT_EQ(back->hosts, (std::vector<QuorlHost>{plain, tagged}));
}

TEST(HostListFile, ImportChecks) {
  // The version is passed as text and inserted without quotes, so it becomes a JSON number. The
  // host is inserted as finished JSON.
  auto file = [](std::string_view kind, std::string_view version, std::string_view host) {
    return "{\"kind\":\"" + std::string(kind) + "\",\"version\":" + std::string(version) + ",\"hosts\":[" +
           std::string(host) + "]}";
  };
  const std::string ok_host = R"({"name":"n","hostname":"h","port":22,"username":"u","authKind":"key"})";
  // Version 0 is below the current 1 and is still accepted; of the versions tried here, 2 is the
  // one refused.
  auto read = import_quorl_file(file("quorl.hosts", "0", ok_host));
  ASSERT_TRUE(read) << read.error().text();
  // The host gives no protocol, so it takes the default. Calling at(0) throws on an empty list
  // instead of reading past its end.
  EXPECT_EQ(read->hosts.at(0).protocol, Protocol::Sftp);

  // A wrong kind or a newer version gets a message that names the value found. Any other misfit
  // tried here, be it a missing field, a missing version or trailing text, gets the same general
  // message without the reader's reason or position.
  const std::pair<std::string, std::string_view> cases[] = {
      {file("quorl.hosts", "1", ok_host), "<read>"},
      {file("quorl.hosts", "1", R"({"name":"n","hostname":"h","port":22,"username":"u"})"),
       "файл не похож на выгрузку Quorl"},
      {file("quorl.hosts", "1", R"({"hostname":"h","port":22,"username":"u","authKind":"key"})"),
       "файл не похож на выгрузку Quorl"},
      {file("other.list", "1", ok_host), "в файле лежит «other.list», а не список хостов Quorl"},
      {file("quorl.hosts", "2", ok_host), "файл версии 2, а эта сборка понимает только 1"},
      {file("quorl.hosts", "1", ok_host) + "x", "файл не похож на выгрузку Quorl"},
      {R"({"kind":"quorl.hosts","hosts":[]})", "файл не похож на выгрузку Quorl"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(import_quorl_file(text)), expected) << text;
}

}  // namespace
}  // namespace quorl::test
