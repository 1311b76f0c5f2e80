// Reply forms, as the reply writer puts them on the wire (keys sorted by bytes).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "records/forms.hpp"

namespace quorl::test {
namespace {

using namespace quorl::model;
using namespace std::string_literals;

// Builds records by hand, turns them into JSON values through the `records::form` overloads and
// compares the written text with literals, so a changed key, order or omission shows up. For host
// lists, `HostListText` makes the text straight from the records and the tree of forms acts as its
// reference. That builder returns a prewritten value, and two tests pin how such values behave:
// they are written unescaped while they keep their mark, and escaped like other strings once they
// lose it.
Secret secret(std::string_view s) { return Secret(s); }

// Sorting the keys makes the output independent of the order in which a form inserts them, which
// is what allows whole-text comparison.
std::string wire(const json::Value& v) { return json::write(v, json::Order::Sorted); }

// A missing optional field leaves no key at all, not a `null`. An empty tag list is different: it
// is written as `[]`.
TEST(ReplyForms, HostLeavesOutWhatItLacks) {
  Host h;
  h.id = "i";
  h.name = "n";
  h.hostname = "h";
  h.port = 22;
  h.username = "u";
  h.createdAt = "c";
  h.updatedAt = "d";
  EXPECT_EQ(wire(records::form(h)),
            R"({"authKind":"password","createdAt":"c","hostname":"h","id":"i","name":"n","origin":"manual",)"
            R"("port":22,"protocol":"sftp","proxyMode":"off","tags":[],"updatedAt":"d","username":"u"})");

  // The same host is filled up and written again, so the second text differs from the first only
  // by what is set here.
  h.keyPath = "/k";
  h.group = "g";
  h.tags = {"t"};
  h.lastUsedAt = "l";
  h.origin = OriginKind::Synced;
  h.originGoneAt = "o";
  h.proxyMode = ProxyMode::Fixed;
  h.proxyId = "p";
  h.proxyTag = "x";
  EXPECT_EQ(wire(records::form(h)),
            R"({"authKind":"password","createdAt":"c","group":"g","hostname":"h","id":"i","keyPath":"/k",)"
            R"("lastUsedAt":"l","name":"n","origin":"synced","originGoneAt":"o","port":22,"protocol":"sftp",)"
            R"("proxyId":"p","proxyMode":"fixed","proxyTag":"x","tags":["t"],"updatedAt":"d","username":"u"})");
}

// The list written straight from the records must be, byte for byte, what the tree of
// forms gives through the reply writer: the page reads one or the other.
TEST(ReplyForms, HostListTextIsTheTreeWrittenBySortedKeys) {
  // Only the id and dates are set, so the remaining fields go through both writers with their
  // defaults; `odd` starts as a copy of this.
  Host bare;
  bare.id = "i";
  bare.createdAt = "c";
  bare.updatedAt = "d";

  Host full;
  full.id = "0b6f6c4e-6a34-4b1e-9f0c-2d7e0d3a9d11";
  full.name = "web \"prod\" \\ main";
  full.hostname = "db.example.org";
  full.port = 65535;
  full.username = "root";
  full.protocol = Protocol::Ftp;
  full.authKind = AuthKind::Key;
  full.keyPath = "C:\\keys\\id_ed25519";
  full.group = "Серверы/Москва";
  // The tags contain a comma, a bracket with a quote, a tab and nothing at all, so the direct
  // writer has to escape and separate them exactly as the tree does.
  full.tags = {"", "a,b", "]\"", "emoji \xF0\x9F\x9A\x80", "tab\there"};
  full.lastUsedAt = "2026-01-02T03:04:05.5Z";
  full.createdAt = "2025-12-31T23:59:59Z";
  full.updatedAt = "2026-01-01T00:00:00.125Z";
  full.origin = OriginKind::Timeweb;
  full.originGoneAt = "2026-02-03T00:00:00Z";
  full.proxyMode = ProxyMode::Auto;
  full.proxyId = "proxy-1";
  full.proxyTag = "eu";

  // Control characters take the short escapes or \u00XX; DEL and non-ASCII pass as they
  // are; broken UTF-8 becomes U+FFFD in both writers.
  Host odd = bare;
  // The `s` suffix keeps the length; without it the string would end at the embedded NUL. The
  // hyphens after `\x1b` and `\x7f` matter as well, because the following `d` and `c` would
  // otherwise be read as hex digits of the escape.
  odd.name = "nul\0-bell\a-esc\x1b-del\x7f-cr\r-lf\n-ff\f-bs\b"s;
  // Four kinds of broken UTF-8: a lead byte followed by `(`, a three-byte sequence cut after two,
  // a byte that is never valid, and an encoded surrogate. Both writers must also agree on how many
  // U+FFFD each one yields.
  odd.hostname = "\xC3\x28 lone \xE2\x82 cut \xF5 \xED\xA0\x80";
  odd.username = "пользователь";
  odd.port = 0;
  odd.authKind = AuthKind::Agent;
  odd.protocol = Protocol::Sftp;
  odd.origin = OriginKind::Peer;
  odd.proxyMode = ProxyMode::Fixed;
  // Set to empty rather than left alone as in `bare`; the writers must agree on whether the key
  // appears.
  odd.keyPath = "";
  odd.group = "";

  // Covers the empty array, single elements without a separator, and five hosts with separators
  // between them.
  const std::vector<std::vector<Host>> lists = {{}, {bare}, {full}, {odd}, {bare, full, odd, full, bare}};
  for (const auto& hosts : lists) {
    // The number passed is half the real count, 0 for one host and 2 for five, so the text must be
    // right even when more hosts are added than it says.
    records::HostListText text(hosts.size() / 2);
    for (const auto& h : hosts) text.add(h);
    // `take()` is called on an rvalue, so the builder is treated as spent and each list gets a new
    // one.
    const json::Value written = std::move(text).take();
    const auto prewritten = json::prewritten_text(written);
    ASSERT_TRUE(prewritten);
    const std::string tree = wire(records::form(hosts));
    EXPECT_EQ(*prewritten, tree);
    // The reply writer passes the text on untouched.
    EXPECT_EQ(wire(written), tree);
    // Equality alone would let both writers be wrong in the same way; parsing shows that the
    // shared text is valid JSON.
    EXPECT_TRUE(json::parse(*prewritten)) << *prewritten;
  }
}

// Only values made as prewritten pass unescaped: the same text as a plain or parsed
// string is a string.
TEST(ReplyForms, OnlyPrewrittenValuesAreWrittenAsTheyAre) {
  const std::string_view text = R"({"a":1})";
  EXPECT_EQ(wire(json::prewritten(text)), text);
  EXPECT_FALSE(json::prewritten_text(json::Value(text)));
  EXPECT_EQ(wire(json::Value(text)), R"("{\"a\":1}")");
  // Parsing yields a string with the same characters as `text`, yet without the mark, so it is
  // quoted and escaped again.
  auto parsed = json::parse(R"("{\"a\":1}")").value();
  EXPECT_FALSE(json::prewritten_text(parsed));
  EXPECT_EQ(wire(parsed), R"("{\"a\":1}")");
  // Moved into an object on other storage it is copied there, and is a string again.
  json::Object holder;
  holder["x"] = json::prewritten(text);
  EXPECT_EQ(wire(holder), R"({"x":"{\"a\":1}"})");
}

// A shared prewritten value is written as its text, and its copies hold that one text
// rather than copies of it; an empty plain string is not taken for one.
TEST(ReplyForms, SharedPrewrittenCopiesHoldOneText) {
  const auto text = std::make_shared<const std::string>(R"([{"a":1}])");
  const json::Value kept = json::prewritten_shared(text);
  const json::Value copy = kept;  // the copy is the point
  EXPECT_EQ(wire(kept), *text);
  EXPECT_EQ(wire(copy), *text);
  ASSERT_TRUE(json::prewritten_text(copy));
  // Compares addresses, not characters: a separate copy would have equal contents and pass a text
  // comparison.
  EXPECT_EQ(json::prewritten_text(copy)->data(), text->data());
  EXPECT_EQ(json::write(copy), *text);
  EXPECT_FALSE(json::prewritten_text(json::Value(std::string_view())));
  EXPECT_EQ(wire(json::Value(std::string_view())), R"("")");
}

TEST(ReplyForms, OptionalKeysOfTheSmallRecords) {
  Snippet none{"s", "t", secret("ls"), std::nullopt, std::nullopt, "c", "u"};
  // A hotkey of 0 is a value, so `"hotkey":0` is written; presence is decided by the optional, not
  // by the number being nonzero.
  Snippet zero{"s", "t", secret("ls"), "g", std::uint8_t{0}, "c", "u"};
  Transfer local{"x", std::nullopt, "/a", std::nullopt, "/b", {"f"}, 2, "at"};
  ForwardRule rule{"f", "h", "web", "127.0.0.1", 8080, "db", 5432, "c"};
  // In order: running, live, served, bytes and error, as the expected row with `"live":1`,
  // `"served":5` and `"bytes":1024` shows.
  ForwardState failed{true, 1, 5, 1024, "refused"};

  // A forward rule and its state merge into one flat object, where `error` appears only if set.
  // Commands held as `Secret` are written here in full.
  const std::pair<json::Value, std::string_view> cases[] = {
      {records::form(none), R"({"command":"ls","createdAt":"c","id":"s","title":"t","updatedAt":"u"})"},
      {records::form(zero), R"({"command":"ls","createdAt":"c","group":"g","hotkey":0,"id":"s","title":"t","updatedAt":"u"})"},
      {records::form(local), R"({"at":"at","fromPath":"/a","hits":2,"id":"x","names":["f"],"toPath":"/b"})"},
      {records::form(RemoteHistoryEntry{"ls", std::nullopt, ".bash_history"}), R"({"command":"ls","source":".bash_history"})"},
      {records::form(RemoteHistoryEntry{"ls", 1700000000, ".zsh_history"}),
       R"({"at":1700000000,"command":"ls","source":".zsh_history"})"},
      {records::form(rule, ForwardState{}),
       R"({"bindAddr":"127.0.0.1","bindPort":8080,"bytes":0,"createdAt":"c","destHost":"db","destPort":5432,)"
       R"("hostId":"h","id":"f","label":"web","live":0,"running":false,"served":0})"},
      {records::form(rule, failed),
       R"({"bindAddr":"127.0.0.1","bindPort":8080,"bytes":1024,"createdAt":"c","destHost":"db","destPort":5432,)"
       R"("error":"refused","hostId":"h","id":"f","label":"web","live":1,"running":true,"served":5})"},
      {records::form(Profile{"p", ProfileKind::Server, "T", std::nullopt, 3}), R"({"hosts":3,"id":"p","kind":"server","title":"T"})"},
      {records::form(HistoryEntry{7, "h", secret("top"), "a"}), R"({"at":"a","command":"top","hostId":"h","id":7})"},
      {records::form(Place{"/var", 4, "a"}), R"({"at":"a","hits":4,"path":"/var"})"},
      {records::form(HostGroup{"g", "i", "#00ff00"}), R"({"color":"#00ff00","icon":"i","name":"g"})"},
      {records::form(User{"u", "me", "c"}), R"({"createdAt":"c","id":"u","username":"me"})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(wire(value), expected);
}

TEST(ReplyForms, FileEntriesAndPermissions) {
  // Only the low nine bits count: the file type in 0100644 and the setuid bit in 04755 leave the
  // text unchanged.
  const std::pair<std::uint32_t, std::string_view> modes[] = {
      {0755, "rwxr-xr-x"}, {0640, "rw-r-----"}, {0100644, "rw-r--r--"}, {04755, "rwxr-xr-x"}, {0, "---------"},
      {07777, "rwxrwxrwx"}};
  for (const auto& [mode, text] : modes) EXPECT_EQ(mode_to_rwx(mode), text) << mode;

  // The number keeps more than the text does. 040755 loses its file type and becomes 493 (0755),
  // but 0104755 becomes 2541 (04755), setuid bit included, while `permissions` still reads
  // `rwxr-xr-x`. An entry without a mode gets neither key.
  Listing l{"/srv", {FileEntry{"a", FileKind::Dir, 4096, 1700000000, 040755},
                     FileEntry{"b", FileKind::Symlink, 3, std::nullopt, std::nullopt},
                     FileEntry{"c", FileKind::File, 1, 5, 0104755}}};
  EXPECT_EQ(wire(records::form(l)),
            R"({"entries":[{"kind":"dir","mode":493,"modified":1700000000,"name":"a","permissions":"rwxr-xr-x","size":4096},)"
            R"({"kind":"symlink","name":"b","size":3},)"
            R"({"kind":"file","mode":2541,"modified":5,"name":"c","permissions":"rwxr-xr-x","size":1}],"path":"/srv"})");
  EXPECT_EQ(wire(records::form(FileEntry{"f", FileKind::File, 0, std::nullopt, 0100644})),
            R"({"kind":"file","mode":420,"name":"f","permissions":"rw-r--r--","size":0})");
}

TEST(ReplyForms, ProxiesAndNetworkSettings) {
  Proxy p;
  p.id = "i";
  p.label = "l";
  p.protocol = ProxyProtocol::Socks5;
  p.host = "h";
  p.port = 1080;
  p.createdAt = "c";
  EXPECT_EQ(wire(records::form(p)),
            R"({"createdAt":"c","hasSecret":false,"host":"h","id":"i","label":"l","port":1080,"protocol":"socks5",)"
            R"("source":"manual","status":"unknown","tags":[]})");

  // Sorting reaches into the nested config, and a `null` inside it is kept as data.
  NetRule rule{"r", NetKind::Proxy, "n", *json::parse(R"({"z":1,"a":{"y":null,"b":[2]}})"), true, "c"};
  EXPECT_EQ(wire(records::form(rule)),
            R"({"config":{"a":{"b":[2],"y":null},"z":1},"createdAt":"c","hasSecret":true,"id":"r","kind":"proxy","name":"n"})");
  // A null config is still written as `"config":null`, unlike an absent optional field, whose key
  // disappears.
  NetRule null_config{"r", NetKind::Exit, "n", nullptr, false, "c"};
  EXPECT_EQ(wire(records::form(null_config)),
            R"({"config":null,"createdAt":"c","hasSecret":false,"id":"r","kind":"exit","name":"n"})");

  // Only `http` is filled; the untouched `https` and `socks` entries are still written, switched
  // off and with empty values.
  SavedProxy saved;
  saved.service = "Wi-Fi";
  // The last value is the password, which has no key in the form; only `auth` and `username` tell
  // of the login.
  saved.config.http = model::system_proxy::Entry{true, "p", 8080, true, "me", secret("never")};
  saved.config.bypass = {"*.local"};
  const std::string wire_saved = wire(records::form(saved));
  EXPECT_EQ(wire_saved,
            R"({"bypass":["*.local"],"http":{"auth":true,"on":true,"port":8080,"server":"p","username":"me"},)"
            R"("https":{"auth":false,"on":false,"port":0,"server":"","username":""},"service":"Wi-Fi",)"
            R"("socks":{"auth":false,"on":false,"port":0,"server":"","username":""}})");
  // Looks for the password anywhere in the text, so this check holds even if the expected literal
  // above is changed.
  EXPECT_EQ(wire_saved.find("never"), std::string::npos);
  // Array elements keep the vector's order; sorting applies only to the keys within each object.
  EXPECT_EQ(wire(records::form(std::vector<HostGroup>{{"a", "b", "c"}, {"d", "e", "f"}})),
            R"([{"color":"c","icon":"b","name":"a"},{"color":"f","icon":"e","name":"d"}])");
}

}  // namespace
}  // namespace quorl::test
