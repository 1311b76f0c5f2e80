// The record reader in both modes, driven through the shared input records and two
// small records of this test.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"

namespace quorl::test {
namespace {

using model::HostInput;

// With a single required field, an empty array stops at index 0 and the length text takes the
// singular "1 element".
struct One {
  std::string path;
};
// The optional field is listed before the required one, so an empty array reports length 1 and not
// 0: hostId may be absent, and path at index 1 is the first position that cannot be filled.
struct Two {
  std::optional<std::string> hostId;
  std::string path;
};

// The std::type_identity argument carries no data and just selects the overload for One. The spec
// is a function-local static, built on the first call, so the returned reference stays valid after
// the call.
const records::RecordSpec<One>& record_spec(std::type_identity<One>) {
  static const records::RecordSpec<One> spec{"One", {records::required("path", &One::path)}};
  return spec;
}
const records::RecordSpec<Two>& record_spec(std::type_identity<Two>) {
  // The order of this list gives the positions in array form, hostId at index 0 and path at index
  // 1. The quoted name is the one error texts show after "struct".
  static const records::RecordSpec<Two> spec{
      "Two", {records::optional("hostId", &Two::hostId), records::required("path", &Two::path)}};
  return spec;
}

// Reading as parameters: the text is parsed into a value first (a repeated key keeps
// its last value), then read with keys in ascending order.
template <class T>
Result<T> from_params(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  // Errors from this step name no line or column, so the texts expected through from_params lack
  // the ending that read_text adds.
  return records::read<T>(*v);
}

// Folds success and failure into one string, so a table can list good and bad inputs side by side
// with a single expected column.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<read>") : r.error().text();
}

// Four keys that HostInput requires. Port is left out so that each case can add its own; putting
// it here would turn every added port into a repeated key.
constexpr std::string_view base = R"("name":"n","hostname":"h","username":"u","authKind":"key")";

// Builds a whole object from the base keys and the extra ones. The comma is written only when
// something follows, since a trailing comma is not valid JSON.
std::string host(std::string_view extra) {
  std::string s = "{";
  s += base;
  if (!extra.empty()) {
    s += ",";
    s += extra;
  }
  return s + "}";
}

TEST(RecordReader, HostInputDefaults) {
  // The keys id and createdAt are not fields of HostInput. They are skipped whatever their value,
  // here even an array with an object inside.
  auto h = from_params<HostInput>(host(R"("port":22,"id":"x","createdAt":[1,{"a":null}])"));
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->name, "n");
  EXPECT_EQ(h->port, 22);
  EXPECT_EQ(h->protocol, model::Protocol::Sftp);
  EXPECT_EQ(h->authKind, model::AuthKind::Key);
  // The chain is true as soon as one of the six optionals is set, so a single check covers them
  // all.
  EXPECT_FALSE(h->keyPath || h->group || h->password || h->passphrase || h->proxyId || h->proxyTag);
  EXPECT_TRUE(h->tags.empty());
  EXPECT_FALSE(h->forgetSecret);
  EXPECT_EQ(h->proxyMode, model::ProxyMode::Off);
}

// The text is an owning string because host() returns a temporary that a view would outlive; the
// expected texts are literals, for which a view is enough.
struct ParamCase {
  std::string text;
  std::string_view expected;  // "<read>" when the record reads
};

// Null leaves an optional such as keyPath unset, but protocol, forgetSecret and tags use their
// default just for an absent key and reject an explicit null. An enum is given as a string or as a
// map with one key whose value is null, and its name must match exactly, case and spaces included.
TEST(RecordReader, ValuesOfHostInputAsParameters) {
  // A range error differs from a type error: 65536 is an integer that does not fit u16, so it is
  // an "invalid value", while 80.0 is an "invalid type" although it is a whole number. In array
  // form the reported length is the index of the first missing required field: after four
  // elements, protocol at index 4 takes its default and authKind at index 5 gives 5. Surplus
  // elements report the full count, 16, but fields are read first, so a port of 99999 wins over
  // it.
  const ParamCase cases[] = {
      {host(R"("port":0)"), "<read>"},
      {host(R"("port":65535)"), "<read>"},
      {host(R"("port":65536)"), "invalid value: integer `65536`, expected u16"},
      {host(R"("port":70000)"), "invalid value: integer `70000`, expected u16"},
      {host(R"("port":-1)"), "invalid value: integer `-1`, expected u16"},
      {host(R"("port":80.0)"), "invalid type: floating point `80.0`, expected u16"},
      {host(R"("port":"22")"), R"(invalid type: string "22", expected u16)"},
      {host(R"("port":"a\"b\\c\nd")"), R"(invalid type: string "a\"b\\c\nd", expected u16)"},
      {host(R"("port":true)"), "invalid type: boolean `true`, expected u16"},
      {host(R"("port":22,"keyPath":null,"group":null)"), "<read>"},
      {host(R"("port":22,"keyPath":5)"), "invalid type: integer `5`, expected a string"},
      {host(R"("port":22,"protocol":null)"), "invalid type: null, expected string or map"},
      {host(R"("port":22,"forgetSecret":null)"), "invalid type: null, expected a boolean"},
      {host(R"("port":22,"tags":null)"), "invalid type: null, expected a sequence"},
      {host(R"("port":22,"tags":"a")"), R"(invalid type: string "a", expected a sequence)"},
      {host(R"("port":22,"tags":["a",1])"), "invalid type: integer `1`, expected a string"},
      {host(R"("port":22,"protocol":{"ftp":null})"), "<read>"},
      {host(R"("port":22,"protocol":{"ftp":null,"sftp":null})"),
       "invalid value: map, expected map with a single key"},
      {host(R"("port":22,"protocol":{})"), "invalid value: map, expected map with a single key"},
      {host(R"("port":22,"protocol":{"ftp":1})"), "invalid type: integer `1`, expected unit"},
      {host(R"("port":22,"protocol":{"FTP":null})"), "unknown variant `FTP`, expected `sftp` or `ftp`"},
      {host(R"("port":22,"protocol":"Sftp")"), "unknown variant `Sftp`, expected `sftp` or `ftp`"},
      {host(R"("port":22,"protocol":" sftp")"), "unknown variant ` sftp`, expected `sftp` or `ftp`"},
      {host(R"("port":22,"protocol":["sftp"])"), "invalid type: sequence, expected string or map"},
      {host(R"("port":22,"authKind":"pw")"), "unknown variant `pw`, expected one of `password`, `key`, `agent`"},
      {host(R"("port":22,"proxyMode":"on")"), "unknown variant `on`, expected one of `off`, `fixed`, `auto`"},
      // a key given twice keeps its last value
      {host(R"("port":"x","port":22)"), "<read>"},
      {host(R"("port":22,"port":"x")"), R"(invalid type: string "x", expected u16)"},
      // keys are case-sensitive
      {R"({"Name":"n","hostname":"h","port":1,"username":"u","authKind":"key"})", "missing field `name`"},
      // missing fields in declaration order
      {"{}", "missing field `name`"},
      {R"({"name":"n","port":1})", "missing field `hostname`"},
      {R"({"name":"n","hostname":"h","port":1,"username":"u"})", "missing field `authKind`"},
      // a bad value wins over a missing field; of two bad keys the one sorting first
      {R"({"port":"x"})", R"(invalid type: string "x", expected u16)"},
      {R"({"port":"x","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"username":1,"authKind":"x"})", "unknown variant `x`, expected one of `password`, `key`, `agent`"},
      // array form
      {R"(["n","h",22,"u","ftp","agent"])", "<read>"},
      {R"(["n","h",22,"u"])", "invalid length 5, expected struct HostInput with 15 elements"},
      {R"(["n","h",22])", "invalid length 3, expected struct HostInput with 15 elements"},
      {R"(["n","h",22,"u","sftp","key",null,null,[],null,null,false,"off",null,null])", "<read>"},
      {R"(["n","h",22,"u","sftp","key",null,null,[],null,null,false,"off",null,null,0])",
       "invalid length 16, expected fewer elements in array"},
      {R"(["n","h",99999,"u","sftp","key",null,null,[],null,null,false,"off",null,null,0])",
       "invalid value: integer `99999`, expected u16"},
      // anything else at the top
      {"null", "invalid type: null, expected struct HostInput"},
      {"5", "invalid type: integer `5`, expected struct HostInput"},
      {R"("n")", R"(invalid type: string "n", expected struct HostInput)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_params<HostInput>(c.text)), c.expected) << c.text;
}

TEST(RecordReader, ArrayLengthTexts) {
  EXPECT_EQ(error_of(from_params<One>("[]")), "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(error_of(from_params<Two>("[]")), "invalid length 1, expected struct Two with 2 elements");
  // The length is the total of 4 elements, not the index 2 at which the first surplus one stands.
  EXPECT_EQ(error_of(from_params<Two>(R"([null,"p","x","y"])")), "invalid length 4, expected fewer elements in array");
  // An optional keeps its place in array form, so null has to stand at index 0 for "p" to reach
  // path.
  auto two = from_params<Two>(R"([null,"p"])");
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->hostId);
  EXPECT_EQ(two->path, "p");
  EXPECT_EQ(error_of(from_params<One>(R"({"path":"p","x":[1,"a",{}]})")), "<read>");
  EXPECT_EQ(error_of(from_params<One>(R"({"Path":"p"})")), "missing field `path`");
}

TEST(RecordReader, OtherInputRecords) {
  EXPECT_EQ(error_of(from_params<model::HostGroup>(R"({"name":"g","color":"#fff000"})")), "missing field `icon`");
  EXPECT_EQ(error_of(from_params<model::HostGroup>("[]")), "invalid length 0, expected struct HostGroup with 3 elements");
  EXPECT_EQ(error_of(from_params<model::ProxyInput>(R"({"label":"l","protocol":"https","host":"h","port":1})")),
            "unknown variant `https`, expected `http` or `socks5`");
  EXPECT_EQ(error_of(from_params<model::ProxyInput>(R"(["l","socks5","h"])")),
            "invalid length 3, expected struct ProxyInput with 10 elements");
  // One above 255, the largest u8.
  EXPECT_EQ(error_of(from_params<model::SnippetInput>(R"({"title":"t","command":"c","hotkey":256})")),
            "invalid value: integer `256`, expected u8");
  // a nested record reports its own reason, without a path
  EXPECT_EQ(error_of(from_params<model::system_proxy::Config>(R"({"http":{"on":true},"https":{},"socks":{"on":false}})")),
            "missing field `on`");

  auto kind = [](std::string_view text) { return error_of(model::net_kind_from_value(*json::parse(text))); };
  EXPECT_EQ(kind(R"("VLESS")"), "unknown variant `VLESS`, expected one of `vpn`, `proxy`, `vless`, `exit`");
  EXPECT_EQ(*model::net_kind_from_value(json::Value("vless")), model::NetKind::Vless);

  // any JSON takes null as it is; an optional any-JSON null is none
  auto rule = from_params<model::NetRuleInput>(R"({"kind":"exit","name":"n","config":null,"secrets":null})");
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->config.is_null());
  EXPECT_FALSE(rule->secrets);

  // SavedProxy: its service and the four proxy keys at one level
  auto saved = from_params<model::SavedProxy>(
      R"({"service":"Wi-Fi","http":{"on":true,"server":"p","port":8080},"https":{"on":false},)"
      R"("socks":{"on":false},"bypass":["*.local"]})");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->service, "Wi-Fi");
  // The proxy keys lie beside service in the JSON but land in the nested config member.
  EXPECT_EQ(saved->config.http.port, 8080);
  EXPECT_EQ(saved->config.bypass, std::vector<std::string>{"*.local"});
  EXPECT_EQ(error_of(from_params<model::SavedProxy>(R"({"service":"s"})")), "missing field `http`");
  // the proxy keys are set apart before they are read: a null among them is a unit value
  EXPECT_EQ(error_of(from_params<model::SavedProxy>(R"({"http":null,"https":{"on":true},"socks":{"on":true}})")),
            "invalid type: unit value, expected struct Entry");
  // The bad service wins over the missing http key. It is read directly, so its null is called
  // "null" and not "unit value".
  EXPECT_EQ(error_of(from_params<model::SavedProxy>(R"({"service":null})")), "invalid type: null, expected a string");
}

// Reading straight from text differs from from_params in three ways: the first bad key in the
// document wins instead of the first in sorted order, a repeated known key is an error instead of
// the last value winning, and errors carry a position.
TEST(RecordReader, TextModeKeepsDocumentOrderAndPlacesErrors) {
  struct TextCase {
    std::string_view text;
    std::string_view expected;
  };
  // Columns count from 1 and point at the last character consumed: in the first case the closing
  // quote of "x" is column 11. A missing field is noticed at the closing brace, column 51 in its
  // case.
  const TextCase cases[] = {
      // document order: the first bad key in the text is reported
      {R"({"port":"x","name":5})", R"(invalid type: string "x", expected u16 at line 1 column 11)"},
      {R"({"name":"a",
 "name":"b"})",
       "duplicate field `name` at line 2 column 7"},
      {R"({"name":"n","hostname":"h","port":1,"username":"u"})", "missing field `authKind` at line 1 column 51"},
      {"{\n  \"port\": 70000\n}", "invalid value: integer `70000`, expected u16 at line 2 column 15"},
      {R"({"protocol":"Sftp"})", "unknown variant `Sftp`, expected `sftp` or `ftp` at line 1 column 18"},
      {R"(["n","h",22])", "invalid length 3, expected struct HostInput with 15 elements at line 1 column 12"},
      {R"({"name":"n"} x)", "trailing characters at line 1 column 14"},
      // repeated unknown keys are not the reader's concern
      {R"({"x":1,"x":2,"name":"n","hostname":"h","port":1,"username":"u","authKind":"key"})", "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(records::read_text<HostInput>(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace quorl::test
