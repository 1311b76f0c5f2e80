// Reading method parameters: object and array forms, error precedence, presence marks,
// integer widths, enumerations and nested records, through each record's reader as the
// dispatcher's rows use it (rpc::params, which gives the reason its prefix).
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <limits>
#include <string>

#include "engine/auth/params.hpp"
#include "engine/catalog/params.hpp"
#include "engine/exchange/params.hpp"
#include "engine/files/params.hpp"
#include "engine/memory/params.hpp"
#include "engine/proxies/params.hpp"
#include "engine/settings/params.hpp"
#include "engine/shop/params.hpp"
#include "engine/sync/params.hpp"
#include "engine/terminals/params.hpp"
#include "engine/tunnel/params.hpp"
#include "engine/vpn/params.hpp"
#include "json/json.hpp"
#include "records/forms.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "vpn/records.hpp"

namespace quorl::engine {
namespace {

using namespace auth;
using namespace catalog;
using namespace exchange;
using namespace files;
using namespace memory;
using namespace proxies;
using namespace rpc;
using namespace settings;
using namespace shop;
using namespace sync;
using namespace terminals;
using namespace tunnel;
using namespace vpn;
using model::AssistantAsk;
using model::AssistantBalance;
using model::AssistantMessage;
using model::AssistantModel;
namespace ex = ::quorl::exchange;
using ::quorl::vpn::Creds;
using ::quorl::vpn::FileParam;
using ::quorl::vpn::VpnConnect;
using ::quorl::vpn::VpnService;

// Turns JSON text into a value. EXPECT does not end the test, so on bad text the failure is
// recorded and a default Value is returned, which keeps the caller running without touching an
// empty result. The text "null" is good JSON and parses to a real null value, which several cases
// rely on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

using Check = std::function<void(const std::any&)>;

// The record read must equal `want`.
template <class T>
Check is(T want) {
  // The expected record is moved into the lambda, so the check owns it and can run long after the
  // Case was built. Because std::function copies its target, T has to be copyable. The lambda
  // returns nothing, as ASSERT_NE requires, and a failed assertion leaves only the lambda, not the
  // test body.
  return [want = std::move(want)](const std::any& got) {
    // The pointer form of any_cast gives nullptr on a type mismatch instead of throwing, so
    // pairing reads<A> with is(B{...}) in a case shows up as a plain failure.
    const T* rec = std::any_cast<T>(&got);
    ASSERT_NE(rec, nullptr) << "record of another type";
    // Needs nothing of T but operator==. A failure does not print the two records, so the
    // differing field has to be found from the case itself.
    EXPECT_TRUE(*rec == want);
  };
}

using Reader = Result<std::any> (*)(const json::Value& params);

// The record T read as a request's parameters.
template <class T>
Result<std::any> reads(const json::Value& value) {
  // Erasing T into std::any gives each instantiation the same signature, so readers of unrelated
  // records fit the one function pointer type Reader and can share a table. An error passes
  // through as params<T> made it, prefix included, and a record is moved into the any.
  auto r = params<T>(value);
  if (!r) return std::unexpected(std::move(r).error());
  return std::any(std::move(*r));
}

// One row of the tables below. A non-empty error means the read must fail with that text and check
// is never called; an empty one means it must succeed, after which check looks at the record.
// Members are filled by position, so their order matters to each row.
struct Case {
  Reader read;
  std::string params;  // JSON text
  std::string error;   // the whole message; empty: the record reads
  // The default lets refusal rows stop after the error text. An empty std::function tests false,
  // which is how the test body knows there is nothing to run.
  Check check = {};
};

// Holds no state of its own. Each INSTANTIATE_TEST_SUITE_P below adds its rows to this one suite
// under its own prefix, and rows are numbered by position, as in PathRecord/ParamsTest.Reads/0.
// Inserting a row in the middle therefore renumbers those after it.
class ParamsTest : public ::testing::TestWithParam<Case> {};

// Runs one row: parse the text, read the record, then follow either the refusal branch or the
// success branch. The row's JSON is streamed into the messages because the generated test name
// carries only a number.
TEST_P(ParamsTest, Reads) {
  const Case& c = GetParam();
  auto r = c.read(parse(c.params));
  if (!c.error.empty()) {
    // Must stop the test on failure: error() on the next line may only be used when there is no
    // value.
    ASSERT_FALSE(r.has_value()) << c.params;
    // The whole text is compared, prefix included, so a changed word, quote or number in a reason
    // breaks the row.
    EXPECT_EQ(r.error().text(), c.error) << c.params;
    // A refusal over parameters must stay distinguishable from a failed sign-in, so this flag has
    // to be false for each refused row.
    EXPECT_FALSE(r.error().is_auth_failed());
    return;
  }
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r.has_value()) << c.params << ": " << r.error().text();
  // Calling an empty std::function would throw, hence the test first. A row with neither error nor
  // check asks just that the record reads.
  if (c.check) c.check(*r);
}

// The prefix rpc::params puts before a reason, Russian for "invalid parameters: ". Expected texts
// in the tables are built as P plus the bare reason, so a change of wording there is followed by a
// change in this one place.
const std::string P = "неверные параметры: ";

// Builds a Secret from a literal, so that an expected record with secret fields can be written as
// one brace list.
Secret S(std::string_view s) { return Secret(s); }

// The basic rules, on small records. A miscased key such as "Path" counts as unknown, so it is
// skipped and the field is then reported missing. Absent and null differ for a required field:
// without `recursive` the reason is a missing field, with null it is a type error. An integer of
// the right kind but outside the range, like -1 for a u32, is an "invalid value", while a wrong
// JSON kind is an "invalid type".
INSTANTIATE_TEST_SUITE_P(
    PathRecord, ParamsTest,
    ::testing::Values(
        // unknown keys are skipped whatever they hold
        Case{reads<PathParam>, R"({"sessionId":"s","path":"/a","extra":[1,"x",null,{}]})", "", is(PathParam{"s", "/a"})},
        Case{reads<PathParam>, R"(["s","/a"])", "", is(PathParam{"s", "/a"})},
        // keys are case-sensitive
        Case{reads<PathParam>, R"({"sessionId":"s","Path":"/a"})", P + "missing field `path`"},
        Case{reads<PathParam>, "null", P + "invalid type: null, expected struct PathParam"},
        Case{reads<PathParam>, R"("s")", P + "invalid type: string \"s\", expected struct PathParam"},
        Case{reads<PathParam>, "true", P + "invalid type: boolean `true`, expected struct PathParam"},
        // a key given twice in the request text: its last value is read
        Case{reads<PathParam>, R"({"sessionId":"a","path":"/x","sessionId":"b"})", "", is(PathParam{"b", "/x"})},
        // a type error wins over a missing required field
        Case{reads<PathParam>, R"({"path":5})", P + "invalid type: integer `5`, expected a string"},
        // of two bad keys the one that sorts first is reported
        Case{reads<PathParam>, R"({"sessionId":1,"path":2})", P + "invalid type: integer `2`, expected a string"},
        // the first missing required field in declaration order
        Case{reads<PathParam>, "{}", P + "missing field `sessionId`"},
        Case{reads<PathParam>, R"(["s"])", P + "invalid length 1, expected struct PathParam with 2 elements"},
        Case{reads<PathParam>, R"(["s","/a",3])", P + "invalid length 3, expected fewer elements in array"},
        Case{reads<LocalPath>, "[]", P + "invalid length 0, expected struct LocalPath with 1 element"},
        Case{reads<LocalWriteFile>, R"({"path":"/f","text":""})", "", is(LocalWriteFile{"/f", ""})},
        Case{reads<RemoveParam>, R"({"sessionId":"s","path":"/a"})", P + "missing field `recursive`"},
        Case{reads<RemoveParam>, R"({"sessionId":"s","path":"/a","recursive":null})",
             P + "invalid type: null, expected a boolean"},
        Case{reads<ProbeParam>, R"({"sessionId":"s","paths":[]})", "", is(ProbeParam{"s", {}})},
        Case{reads<ProbeParam>, R"({"sessionId":"s","paths":"/a"})", P + "invalid type: string \"/a\", expected a sequence"},
        Case{reads<ProbeParam>, R"({"sessionId":"s","paths":["/a",1]})", P + "invalid type: integer `1`, expected a string"},
        Case{reads<ChmodParam>, R"({"sessionId":"s","path":"/a","mode":493})", "", is(ChmodParam{"s", "/a", 493})},
        Case{reads<ChmodParam>, R"({"sessionId":"s","path":"/a","mode":-1})", P + "invalid value: integer `-1`, expected u32"},
        Case{reads<HostParam>, R"({"hostId":"h","username":"u"})", "", is(HostParam{"h", "u", std::nullopt})}));

// Widths and optional fields. For u16, 0 and 65535 read and 70000 and -1 do not; 80.0 is refused
// although it is whole, since its JSON form is floating point. The u64 limit of
// 18446744073709551615 must come through the parser without loss. In array form an optional place
// is held by null, and optional places at the end may be left off: [null,80,24,"t"] gives four of
// ShellOpen's six. Null clears an optional field such as `path` in HomeSet, but not the boolean
// `global`, which has a default instead.
INSTANTIATE_TEST_SUITE_P(
    Terminal, ParamsTest,
    ::testing::Values(
        Case{reads<ShellResize>, R"({"sessionId":"s","cols":80,"rows":24})", "", is(ShellResize{"s", 80, 24})},
        Case{reads<ShellResize>, R"(["s",0,65535])", "", is(ShellResize{"s", 0, 65535})},
        Case{reads<ShellResize>, R"(["s",80])", P + "invalid length 2, expected struct ShellResize with 3 elements"},
        Case{reads<ShellResize>, R"({"sessionId":"s","cols":70000,"rows":24})",
             P + "invalid value: integer `70000`, expected u16"},
        Case{reads<ShellResize>, R"({"sessionId":"s","cols":-1,"rows":24})", P + "invalid value: integer `-1`, expected u16"},
        Case{reads<ShellResize>, R"({"sessionId":"s","cols":80.0,"rows":24})",
             P + "invalid type: floating point `80.0`, expected u16"},
        Case{reads<ShellResize>, R"({"sessionId":"s","cols":null,"rows":24})", P + "invalid type: null, expected u16"},
        // the string's description escapes a quote and a line feed
        Case{reads<ShellResize>, R"({"cols":"8\"0\n","rows":24})", P + "invalid type: string \"8\\\"0\\n\", expected u16"},
        Case{reads<ShellAck>, R"({"sessionId":"s","bytes":16384})", "", is(ShellAck{"s", 16384})},
        Case{reads<ShellAck>, R"({"sessionId":"s","bytes":-1})", P + "invalid value: integer `-1`, expected u64"},
        Case{reads<ShellAck>, R"({"sessionId":"s"})", P + "missing field `bytes`"},
        Case{reads<ShellOpen>, R"({"cols":80,"rows":24})", "",
             is(ShellOpen{std::nullopt, 80, 24, std::nullopt, std::nullopt, std::nullopt})},
        Case{reads<ShellOpen>, R"([null,80,24,"t"])", "", is(ShellOpen{std::nullopt, 80, 24, "t", std::nullopt, std::nullopt})},
        Case{reads<ShellOpen>, R"({"cols":80})", P + "missing field `rows`"},
        Case{reads<ShellOpen>, R"({"cols":80,"rows":24,"password":"pw","username":"root"})", "",
             is(ShellOpen{std::nullopt, 80, 24, std::nullopt, "root", S("pw")})},
        Case{reads<HistoryList>, "null", P + "invalid type: null, expected struct HistoryList"},
        Case{reads<HistoryList>, "[]", "", is(HistoryList{})},
        Case{reads<HistoryList>, R"({"limit":18446744073709551615})", "",
             is(HistoryList{std::nullopt, std::nullopt, 18446744073709551615ull})},
        Case{reads<HistoryList>, R"({"limit":-1})", P + "invalid value: integer `-1`, expected u64"},
        Case{reads<HistoryClear>, R"({"hostId":null})", "", is(HistoryClear{})},
        Case{reads<PlaceVisit>, R"(["/home"])", P + "invalid length 1, expected struct PlaceVisit with 2 elements"},
        Case{reads<HomeSet>, R"({"global":null})", P + "invalid type: null, expected a boolean"},
        Case{reads<HomeSet>, R"({"path":null})", "", is(HomeSet{})}));

// Records inside records follow the same rules as the outer one, and the two forms may be mixed
// freely. TransferEnd has the optional sessionId first, so ["/a"] is not a short way to give a
// path: "/a" lands in sessionId and the required path at index 1 is missing, hence "invalid length
// 1". A null end is refused by the nested reader under the name TransferEnd, while an absent one
// is a missing field of the outer record.
INSTANTIATE_TEST_SUITE_P(
    NestedTransferEnds, ParamsTest,
    ::testing::Values(
        // each end may use either form
        Case{reads<TransferParams>, R"({"from":{"path":"/a"},"to":["s1","/b"]})", "",
             is(TransferParams{{std::nullopt, "/a"}, {"s1", "/b"}})},
        Case{reads<TransferParams>, R"([{"sessionId":null,"path":"/a"},{"path":"/b"}])", "",
             is(TransferParams{{std::nullopt, "/a"}, {std::nullopt, "/b"}})},
        // a nested record's reason comes alone, without the field that holds it
        Case{reads<TransferParams>, R"({"from":{"path":"/a"},"to":{"sessionId":"s"}})", P + "missing field `path`"},
        Case{reads<TransferParams>, R"({"from":["/a"],"to":{"path":"/b"}})",
             P + "invalid length 1, expected struct TransferEnd with 2 elements"},
        Case{reads<TransferParams>, R"({"from":null,"to":{"path":"/b"}})", P + "invalid type: null, expected struct TransferEnd"},
        Case{reads<TransferParams>, R"({"to":{"path":"/b"}})", P + "missing field `from`"},
        Case{reads<TransferEnd>, R"(["s1","/tmp/a"])", "", is(TransferEnd{"s1", "/tmp/a"})},
        Case{reads<TransferList>, R"({"limit":null})", "", is(TransferList{})}));

// The number in a too-short array's reason is the index of the first required element that is
// missing, not the array's length. NetSave shows it: "[]" skips the optional id at index 0 and
// stops at the required rule at index 1, so an empty array reports length 1. TunnelStart starts
// with a required id, so there "[]" reports 0. Readers judge form only, which is why an empty
// VLESS link reads. Empty `creds` are also kept apart from absent ones.
INSTANTIATE_TEST_SUITE_P(
    TunnelAndNetwork, ParamsTest,
    ::testing::Values(
        Case{reads<TunnelStart>, R"({"id":"r1"})", "", is(TunnelStart{"r1", false, std::nullopt})},
        Case{reads<TunnelStart>, R"(["r1"])", "", is(TunnelStart{"r1", false, std::nullopt})},
        Case{reads<TunnelStart>, R"(["r1",true,"Wi-Fi"])", "", is(TunnelStart{"r1", true, "Wi-Fi"})},
        Case{reads<TunnelStart>, R"({"id":"r1","system":null})", P + "invalid type: null, expected a boolean"},
        Case{reads<TunnelStart>, "[]", P + "invalid length 0, expected struct TunnelStart with 3 elements"},
        Case{reads<NetSave>, "[]", P + "invalid length 1, expected struct NetSave with 2 elements"},
        Case{reads<NetSave>, R"({"rule":{"kind":"VPN","name":"a","config":{}}})",
             P + "unknown variant `VPN`, expected one of `vpn`, `proxy`, `vless`, `exit`"},
        Case{reads<NetSave>, R"({"rule":{"kind":"vpn","name":"a"}})", P + "missing field `config`"},
        Case{reads<NetSave>, R"({"rule":{"kind":"exit","name":"a","config":null,"secrets":null}})", "",
             [](const std::any& got) {
               // The reference form of any_cast throws if the type differs, and gtest reports that
               // as a failure of the row.
               const auto& rec = std::any_cast<const NetSave&>(got);
               EXPECT_FALSE(rec.id.has_value());
               EXPECT_EQ(rec.rule.kind, model::NetKind::Exit);
               // A null config is kept as a null value and satisfies the required field, whereas
               // leaving the key out is refused in the row above. The optional secrets treat null
               // as not given.
               EXPECT_TRUE(rec.rule.config.is_null());
               EXPECT_FALSE(rec.rule.secrets.has_value());
             }},
        Case{reads<ProxySet>, R"({"name":"Wi-Fi","config":{"http":{"on":false},"socks":{"on":false}}})",
             P + "missing field `https`"},
        Case{reads<ProxySet>,
             R"({"name":"Wi-Fi","config":{"http":{"on":true},"https":{"on":false},"socks":{"on":false},"bypass":null}})",
             P + "invalid type: null, expected a sequence"},
        Case{reads<ProxySet>, R"({"name":"Wi-Fi","config":{"http":{"on":true,"port":70000},"https":{"on":false},"socks":{"on":false}}})",
             P + "invalid value: integer `70000`, expected u16"},
        Case{reads<ProxySet>, R"(["Wi-Fi",[[true],[false,"h",8080,true,"u","pw"],{"on":false}]])", "",
             [](const std::any& got) {
               // The config is an array of http, https and socks by position, each in its own
               // form. [true] fills only `on`, so server and port fall to "" and 0; the
               // six-element https fills its places in order, with the password last. The fourth
               // place, bypass, is left off and reads as empty, though an explicit null for it is
               // refused above.
               const auto& rec = std::any_cast<const ProxySet&>(got);
               EXPECT_EQ(rec.name, "Wi-Fi");
               EXPECT_TRUE(rec.config.http.on);
               EXPECT_EQ(rec.config.http.server, "");
               EXPECT_EQ(rec.config.http.port, 0);
               EXPECT_EQ(rec.config.https.server, "h");
               EXPECT_EQ(rec.config.https.port, 8080);
               EXPECT_EQ(rec.config.https.password.view(), "pw");
               EXPECT_TRUE(rec.config.bypass.empty());
             }},
        Case{reads<ProxySave>, R"({"proxy":{"label":"a","protocol":"HTTP","host":"h","port":1}})",
             P + "unknown variant `HTTP`, expected `http` or `socks5`"},
        Case{reads<VlessAdd>, R"({"link":""})", "", is(VlessAdd{S(""), std::nullopt, std::nullopt})},
        Case{reads<VpnConnect>, R"({"name":"Office","creds":{}})", "", is(VpnConnect{"Office", Creds{}})},
        Case{reads<VpnConnect>, R"(["Office"])", "", is(VpnConnect{"Office", std::nullopt})},
        Case{reads<VpnConnect>, R"({"name":"Office","creds":{"username":null}})", P + "invalid type: null, expected a string"},
        Case{reads<VpnConnect>, "[]", P + "invalid length 0, expected struct VpnConnect with 2 elements"},
        Case{reads<model::Setup>, R"({"name":"a","kind":"ikev2"})", P + "missing field `server`"}));

// A variant may be a bare string or a map with exactly one key whose value is null; both give the
// same enum value. Names match by exact case. With two variants the reason says "`http` or
// `socks5`", with more it says "one of". An empty hostIds list stays present and differs from
// null. Import indexes are passed on as given, repeats and large values included. HostInput's four
// elements report length 5 because protocol at index 4 has a default and authKind at index 5 is
// the first required one missing.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, ParamsTest,
    ::testing::Values(
        Case{reads<ExchangeExport>, R"({"format":"putty"})", "", is(ExchangeExport{ex::Format::Putty, std::nullopt, false})},
        Case{reads<ExchangeExport>, R"({"format":{"sshconfig":null},"hostIds":[]})", "",
             is(ExchangeExport{ex::Format::Sshconfig, std::vector<std::string>{}, false})},
        Case{reads<ExchangeExport>, R"(["quorl",null,true])", "", is(ExchangeExport{ex::Format::Quorl, std::nullopt, true})},
        Case{reads<ExchangeExport>, R"({"format":"csv"})",
             P + "unknown variant `csv`, expected one of `quorl`, `filezilla`, `sshconfig`, `putty`"},
        Case{reads<ExchangeExport>, R"({"format":"Quorl"})",
             P + "unknown variant `Quorl`, expected one of `quorl`, `filezilla`, `sshconfig`, `putty`"},
        Case{reads<ExchangeExport>, R"({"format":{"quorl":1}})", P + "invalid type: integer `1`, expected unit"},
        Case{reads<ExchangeExport>, R"({"format":{}})", P + "invalid value: map, expected map with a single key"},
        Case{reads<ExchangeExport>, R"({"format":{"quorl":null,"putty":null}})",
             P + "invalid value: map, expected map with a single key"},
        Case{reads<ExchangeExport>, R"({"format":2})", P + "invalid type: integer `2`, expected string or map"},
        Case{reads<ExchangeExport>, R"({"format":null})", P + "invalid type: null, expected string or map"},
        Case{reads<ExchangeExport>, R"({"format":"quorl","includeSecrets":null})", P + "invalid type: null, expected a boolean"},
        Case{reads<ExchangeExport>, "{}", P + "missing field `format`"},
        Case{reads<ExchangeParse>, R"({"format":null,"content":"x"})", "", is(ExchangeParse{std::nullopt, "x"})},
        Case{reads<ExchangeImport>, R"({"batchId":"b","indexes":[2,0,0,99]})", "", is(ExchangeImport{"b", {2, 0, 0, 99}})},
        Case{reads<AssistantAsk>, R"({"messages":[["user","hi"]]})", "",
             is(AssistantAsk{{AssistantMessage{"user", "hi"}}, std::nullopt, std::nullopt})},
        Case{reads<AssistantAsk>, R"({"messages":{"role":"user","content":"hi"}})", P + "invalid type: map, expected a sequence"},
        Case{reads<AssistantAsk>, R"({"messages":[{"role":"user"}]})", P + "missing field `content`"},
        Case{reads<AssistantSave>, R"({"historyLimit":-1})", P + "invalid value: integer `-1`, expected u32"},
        Case{reads<model::HostInput>, R"(["web","10.0.0.5",22,"root"])",
             P + "invalid length 5, expected struct HostInput with 15 elements"}));

// The shared input records as the methods take them: presence marks and defaults.
INSTANTIATE_TEST_SUITE_P(
    SharedRecords, ParamsTest,
    ::testing::Values(
        Case{reads<model::HostInput>, R"({"name":"web","hostname":"h","port":22,"username":"root","authKind":"key"})", "",
             [](const std::any& got) {
               // Only the five required keys are sent here, so the checks below pin down what each
               // omitted field becomes. Changing one of these defaults changes what clients that
               // leave the key out will get.
               const auto& h = std::any_cast<const model::HostInput&>(got);
               EXPECT_EQ(h.protocol, model::Protocol::Sftp);
               EXPECT_EQ(h.authKind, model::AuthKind::Key);
               // Fails if even one of the six optionals is present. They must be absent, not
               // empty, so that a method can tell "not given" from an empty text.
               EXPECT_FALSE(h.keyPath || h.group || h.password || h.passphrase || h.proxyId || h.proxyTag);
               EXPECT_TRUE(h.tags.empty());
               EXPECT_FALSE(h.forgetSecret);
               EXPECT_EQ(h.proxyMode, model::ProxyMode::Off);
             }},
        Case{reads<model::HostInput>, R"(["web","10.0.0.5",22,"root","sftp",{"agent":null}])", "",
             [](const std::any& got) {
               // In array form authKind can only be reached by spelling out protocol before it.
               // The map form of a variant works in an array place too.
               EXPECT_EQ(std::any_cast<const model::HostInput&>(got).authKind, model::AuthKind::Agent);
             }},
        Case{reads<model::HostInput>, R"({"id":"h1","createdAt":1,"name":"web","hostname":"h","port":22,"username":"u",)"
                             R"("authKind":"Key"})",
             P + "unknown variant `Key`, expected one of `password`, `key`, `agent`"},
        Case{reads<model::HostInput>, R"({"name":"web","hostname":"h","port":22,"username":"u","authKind":"key","protocol":null})",
             P + "invalid type: null, expected string or map"},
        Case{reads<model::HostInput>, R"({"name":"web","hostname":"h","port":22,"username":"u","authKind":"key","tags":["web",5]})",
             P + "invalid type: integer `5`, expected a string"},
        Case{reads<model::HostInput>, R"({"name":"web","hostname":"h","port":22,"username":"u","authKind":"key","forgetSecret":null})",
             P + "invalid type: null, expected a boolean"},
        Case{reads<model::HostInput>, R"({"name":"web","hostname":"h","port":22,"username":"u","authKind":"key","proxyMode":"Auto"})",
             P + "unknown variant `Auto`, expected one of `off`, `fixed`, `auto`"},
        Case{reads<model::SnippetInput>, R"({"title":"t","command":"ls","hotkey":255,"group":null})", "",
             [](const std::any& got) {
               // 255 is the largest hotkey a u8 can hold and must read unchanged; the next row
               // shows 300 refused, not wrapped to 44.
               const auto& s = std::any_cast<const model::SnippetInput&>(got);
               // Comparing with an optional makes an absent hotkey a plain failure instead of a
               // read of an empty optional.
               EXPECT_EQ(s.hotkey, std::optional<std::uint8_t>(255));
               EXPECT_FALSE(s.group.has_value());
             }},
        Case{reads<model::SnippetInput>, R"({"id":"s","title":"t","command":"ls","hotkey":300})",
             P + "invalid value: integer `300`, expected u8"},
        Case{reads<model::HostGroup>, R"({"name":"a","icon":"b"})", P + "missing field `color`"},
        Case{reads<model::ForwardInput>, R"({"hostId":"h","label":"l","bindAddr":"a","bindPort":80.5,"destHost":"d","destPort":1})",
             P + "invalid type: floating point `80.5`, expected u16"},
        Case{reads<model::ForwardInput>, R"(["h","l","a",0,"d"])", P + "invalid length 5, expected struct ForwardInput with 6 elements"},
        Case{reads<model::TransferMove>, R"({"fromPath":"/a","toPath":"/b","names":["a.txt",null]})",
             P + "invalid type: null, expected a string"},
        Case{reads<ProxySave>, R"({"proxy":{"label":"a","protocol":"socks5","host":"h","port":1,"tags":null}})",
             P + "invalid type: null, expected a sequence"},
        Case{reads<ProxySave>, R"({"proxy":{"label":"a","protocol":"socks5","host":"h"}})", P + "missing field `port`"},
        Case{reads<model::Setup>, R"({"name":"a","kind":"IKEv2","server":"","allTraffic":null})",
             P + "invalid type: null, expected a boolean"},
        Case{reads<model::Setup>, R"(["a","ikev2","s"])", "",
             [](const std::any& got) {
               // Three elements cover the required places, and the rest take their defaults: empty
               // texts and allTraffic off. The row above shows that an explicit null for
               // allTraffic does not stand for that default.
               const auto& s = std::any_cast<const model::Setup&>(got);
               EXPECT_EQ(s.server, "s");
               EXPECT_TRUE(s.remoteId.empty() && s.localId.empty() && s.username.empty());
               EXPECT_FALSE(s.allTraffic);
             }},
        Case{reads<FileParam>, R"({"fileName":"a.mobileconfig"})", P + "missing field `content`"},
        Case{reads<IdParam>, R"(["a","b"])", P + "invalid length 2, expected fewer elements in array"},
        Case{reads<IdParam>, R"({"id":"a","name":"b"})", "", is(IdParam{"a"})},
        Case{reads<NameParam>, R"({"name":""})", "", is(NameParam{""})},
        Case{reads<HomeGet>, "{}", "", is(HomeGet{})},
        Case{reads<PlaceList>, R"({"limit":1000})", "", is(PlaceList{std::nullopt, 1000})}));

// Optional fields are still type-checked when given: a code of 5 is refused, while a null secret
// or token reads as absent. Booleans accept only JSON true and false, so "yes" fails.
// ProfileCreate keeps its kind as text, so an unknown kind is not a reading error;
// parse_profile_kind, tested further down, is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Accounts, ParamsTest,
    ::testing::Values(
        Case{reads<Credentials>, R"({"username":"u","password":"p"})", "", is(Credentials{"u", S("p")})},
        Case{reads<Credentials>, R"({"username":"u","password":"p","code":"123456","word":null})", "",
             is(Credentials{"u", S("p"), S("123456"), std::nullopt})},
        Case{reads<Credentials>, "[\"u\"]", P + "invalid length 1, expected struct Credentials with 4 elements"},
        Case{reads<SyncSetAuto>, "[true]", "", is(SyncSetAuto{true})},
        Case{reads<SyncSetAuto>, R"({"on":"yes"})", P + "invalid type: string \"yes\", expected a boolean"},
        Case{reads<ServerConnect>, R"({"url":"u","username":"n","password":"p","secret":null})", "",
             is(ServerConnect{"u", "n", S("p"), std::nullopt, std::nullopt})},
        Case{reads<ServerConnect>, R"({"url":"u","username":"n","password":"p","code":5})",
             P + "invalid type: integer `5`, expected a string"},
        Case{reads<ProfileServerConnect>, R"({"title":"t","url":"u","username":"n","password":"p"})",
             P + "missing field `passphrase`"},
        Case{reads<ProfileCreate>, R"({"kind":"local","title":"t","token":null})", "",
             is(ProfileCreate{"local", "t", std::nullopt})}));

// Every parameter record names itself in its null reason, under the prefix.
TEST(Records, EveryRecordRefusesNullUnderItsOwnName) {
  // Pairs a reader with the bare struct name expected in its message, without a namespace. The
  // names are literals, so the views stay valid throughout.
  struct Named {
    Reader read;
    std::string_view name;
  };
  // The list is kept by hand: a new parameter record is covered here only once a row is added.
  // Records with no required field, such as HomeGet and HistoryList, belong in it as well, because
  // they read "{}" or "[]" yet must still refuse null.
  const Named all[] = {
      {reads<AssistantAsk>, "AssistantAsk"},
      {reads<AssistantRemember>, "AssistantRemember"},
      {reads<AssistantSave>, "AssistantSave"},
      {reads<ChmodParam>, "ChmodParam"},
      {reads<Credentials>, "Credentials"},
      {reads<ExchangeExport>, "ExchangeExport"},
      {reads<ExchangeImport>, "ExchangeImport"},
      {reads<ExchangeParse>, "ExchangeParse"},
      {reads<FileParam>, "FileParam"},
      {reads<HistoryClear>, "HistoryClear"},
      {reads<HistoryList>, "HistoryList"},
      {reads<HistoryRecord>, "HistoryRecord"},
      {reads<HistoryRemote>, "HistoryRemote"},
      {reads<HomeGet>, "HomeGet"},
      {reads<HomeSet>, "HomeSet"},
      {reads<HomeVisit>, "HomeVisit"},
      {reads<HostParam>, "HostParam"},
      {reads<IdParam>, "IdParam"},
      {reads<LocalPath>, "LocalPath"},
      {reads<LocalRemove>, "LocalRemove"},
      {reads<LocalRename>, "LocalRename"},
      {reads<LocalWriteFile>, "LocalWriteFile"},
      {reads<NameParam>, "NameParam"},
      {reads<NetSave>, "NetSave"},
      {reads<PathParam>, "PathParam"},
      {reads<PlaceList>, "PlaceList"},
      {reads<PlaceVisit>, "PlaceVisit"},
      {reads<ProbeParam>, "ProbeParam"},
      {reads<ProfileCreate>, "ProfileCreate"},
      {reads<ProfileProbe>, "ProfileProbe"},
      {reads<ProfileRename>, "ProfileRename"},
      {reads<ProfileServerConnect>, "ProfileServerConnect"},
      {reads<ProxyLineSave>, "ProxyLineSave"},
      {reads<ProxySave>, "ProxySave"},
      {reads<ProxySet>, "ProxySet"},
      {reads<RemoveParam>, "RemoveParam"},
      {reads<RenameParam>, "RenameParam"},
      {reads<ServerConnect>, "ServerConnect"},
      {reads<ServerPublish>, "ServerPublish"},
      {reads<SessionParam>, "SessionParam"},
      {reads<ShellAck>, "ShellAck"},
      {reads<ShellInput>, "ShellInput"},
      {reads<ShellOpen>, "ShellOpen"},
      {reads<ShellResize>, "ShellResize"},
      {reads<SyncSetAuto>, "SyncSetAuto"},
      {reads<SyncSetPassphrase>, "SyncSetPassphrase"},
      {reads<TokenParam>, "TokenParam"},
      {reads<TransferEnd>, "TransferEnd"},
      {reads<TransferId>, "TransferId"},
      {reads<TransferList>, "TransferList"},
      {reads<TransferParams>, "TransferParams"},
      {reads<TunnelStart>, "TunnelStart"},
      {reads<VlessAdd>, "VlessAdd"},
      {reads<VpnConnect>, "VpnConnect"},
      {reads<WriteFileParam>, "WriteFileParam"},
      {reads<model::ForwardInput>, "ForwardInput"},
      {reads<model::HostGroup>, "HostGroup"},
      {reads<model::HostInput>, "HostInput"},
      {reads<model::Setup>, "Setup"},
      {reads<model::SnippetInput>, "SnippetInput"},
      {reads<model::TransferMove>, "TransferMove"},
  };
  for (const Named& record : all) {
    // The null is built directly, so this test does not depend on the parser.
    auto r = record.read(json::Value(nullptr));
    // Ends the loop at the first record that accepts null, because there is no error to read on
    // the next line. A wrong text below only records a failure and lets the remaining records run.
    ASSERT_FALSE(r.has_value()) << record.name;
    // The name is turned into a std::string because a string and a string_view cannot be joined
    // with + here.
    EXPECT_EQ(r.error().text(), P + "invalid type: null, expected struct " + std::string(record.name));
  }
}

// Calls params<T> directly, without the std::any step of reads, and so checks the typed result a
// caller gets. Of ["s",1] the places at index 0 and 1 are filled and rows at index 2 is missing,
// which gives "length 2".
TEST(Params, WrapsTheReasonForTheCaller) {
  auto ok = params<ShellResize>(parse(R"(["s",1,2])"));
  ASSERT_TRUE(ok.has_value());
  // The extra parentheses keep the macro from splitting the brace list at its commas.
  EXPECT_EQ(*ok, (ShellResize{"s", 1, 2}));
  auto bad = params<ShellResize>(parse(R"(["s",1])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), P + "invalid length 2, expected struct ShellResize with 3 elements");
}


// Both helpers work on the raw JSON value, not on a record, so their rules are looser in one way
// and stricter in another. Only a string under the key `id` of an object counts: a number, null,
// an absent key, the array form and a null value all give no id, without a type error. An empty
// string does count as an id.
TEST(UpdateId, OnlyATextIdCounts) {
  struct Row {
    const char* params;
    std::optional<std::string> id;
  };
  // An `{}` in the second place is an empty optional, meaning no id is expected; it is not the
  // same as "", which the second row uses.
  for (const Row& row : {Row{R"({"id":"h1","name":"x"})", "h1"}, Row{R"({"id":""})", ""}, Row{R"({"id":7})", {}},
                         Row{R"({"id":null})", {}}, Row{R"({"name":"x"})", {}}, Row{R"(["h1"])", {}}, Row{"null", {}}}) {
    const json::Value v = parse(row.params);
    // Optionals are compared whole, so a present but empty id does not equal an absent one.
    EXPECT_EQ(optional_id(v), row.id) << row.params;
    auto taken = take_id(v);
    // take_id must succeed exactly where optional_id finds an id and hand back the same text.
    // Elsewhere it fails with one fixed message, whatever the reason was, and without the
    // parameter prefix.
    if (row.id) {
      ASSERT_TRUE(taken.has_value()) << row.params;
      EXPECT_EQ(*taken, *row.id);
    } else {
      ASSERT_FALSE(taken.has_value()) << row.params;
      EXPECT_EQ(taken.error().text(), "не указан идентификатор");
    }
  }
}

// The text is matched as it stands, with no trimming and no case folding, so " local" and "Local"
// are refused like the empty string. The message is the same for each of them and does not quote
// the text.
TEST(ProfileKind, ExactTextsOnly) {
  EXPECT_EQ(parse_profile_kind("local"), model::ProfileKind::Local);
  EXPECT_EQ(parse_profile_kind("timeweb"), model::ProfileKind::Timeweb);
  EXPECT_EQ(parse_profile_kind("server"), model::ProfileKind::Server);
  for (std::string_view bad : {"Local", " local", "local ", "", "SERVER"}) {
    auto r = parse_profile_kind(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "Неизвестный вид профиля");
  }
}

// parse_provider has no failure result: unknown, empty or miscased texts fall back to OpenRouter,
// so "Proxy-API" does not give ProxyApi and "claude" does not give ClaudeCli. The second half
// applies a partial save to a filled config to see which fields change and which survive.
TEST(AssistantSettings, ProviderTextsAndTheFieldsGiven) {
  EXPECT_EQ(parse_provider("proxy-api"), model::AssistantProvider::ProxyApi);
  EXPECT_EQ(parse_provider("claude-cli"), model::AssistantProvider::ClaudeCli);
  EXPECT_EQ(parse_provider("codex-cli"), model::AssistantProvider::CodexCli);
  for (std::string_view other : {"open-router", "OpenRouter", "claude", "", "Proxy-API"})
    EXPECT_EQ(parse_provider(other), model::AssistantProvider::OpenRouter) << other;

  // The starting values are chosen to differ from the defaults and from the save, so that a kept
  // field can be told from an overwritten one.
  model::AssistantConfig config;
  config.apiKey = Secret(std::string_view("old"));
  config.model = "m0";
  config.historyLimit = 7;
  // `mode` and `historyLimit` are left out on purpose of the checks below, and apiKey is null. The
  // line break lies inside the raw string between two JSON members, where whitespace has no
  // meaning.
  auto save = reads<AssistantSave>(parse(R"({"provider":"codex-cli","apiKey":null,
      "manageKey":"  k  ","proxyapiKey":"","model":" m ","reasoning":true})"));
  ASSERT_TRUE(save.has_value());
  // Changes config in place, touching only what the save gives.
  apply_assistant_save(config, std::any_cast<const AssistantSave&>(*save));
  EXPECT_EQ(config.provider, model::AssistantProvider::CodexCli);
  EXPECT_EQ(config.apiKey.view(), "old");  // null keeps the stored key
  // Keys are trimmed before they are stored, "  k  " becoming "k", unlike the model text two lines
  // down, which keeps its spaces.
  EXPECT_EQ(config.manageKey.view(), "k");
  EXPECT_EQ(config.proxyapiKey.view(), "");
  EXPECT_EQ(config.model, " m ");  // taken unchanged
  EXPECT_EQ(config.mode, "");
  EXPECT_TRUE(config.reasoning);
  // The limit was not in the save, so the stored 7 must stay rather than fall back to a default.
  EXPECT_EQ(config.historyLimit, 7u);
}

// JSON has no way to write infinity or NaN, so such figures come out as null, the same as an
// absent one. The key is still written, so a client finds the same set of keys each time. Keys
// come out in alphabetical order, not in declaration order: AssistantMessage is built role first
// but written content first.
TEST(AssistantForms, WrittenWithNullForMissingFigures) {
  AssistantBalance b;
  b.spent = std::numeric_limits<double>::infinity();
  b.left = 4.5;
  b.granted = std::numeric_limits<double>::quiet_NaN();
  b.source = "credits";
  b.currency = "usd";
  EXPECT_EQ(json::write(to_json(b)), R"({"currency":"usd","granted":null,"left":4.5,"source":"credits","spent":null})");
  // A whole double is written as 2.0, which keeps it a floating-point number for the reader.
  b.spent = 2;
  // An empty optional must give the same null as the NaN held here before.
  b.granted.reset();
  EXPECT_EQ(json::write(to_json(b)), R"({"currency":"usd","granted":null,"left":4.5,"source":"credits","spent":2.0})");
  EXPECT_EQ(json::write(to_json(AssistantMessage{"user", "hi"})), R"({"content":"hi","role":"user"})");
  EXPECT_EQ(json::write(to_json(AssistantModel{"m/1", "M"})), R"({"id":"m/1","name":"M"})");
  EXPECT_EQ(json::write(to_json(VpnService{"u1", "Office", "ikev2", true})),
            R"({"connected":true,"id":"u1","kind":"ikev2","name":"Office"})");
}

// An absent limit gives 20, while an explicit 0 stays 0 and is not taken for absent. Values under
// the cap pass unchanged, as 39 does, and larger ones are cut to 40 rather than refused, so 1000
// is no error.
TEST(TransferListCount, TwentyByDefaultAtMostForty) {
  EXPECT_EQ(transfer_list_count(TransferList{}), 20u);
  EXPECT_EQ(transfer_list_count(TransferList{0}), 0u);
  EXPECT_EQ(transfer_list_count(TransferList{39}), 39u);
  EXPECT_EQ(transfer_list_count(TransferList{1000}), 40u);
}

}  // namespace
}  // namespace quorl::engine
