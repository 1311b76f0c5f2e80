/*
 * Turns the program's records into JSON for its callers. Most records become an object built
 * member by member, with enums written as words and absent optional texts left out. Host lists
 * also have a faster path, HostListText, which writes the JSON text straight into one growing
 * buffer: construct it, add each host, then take the result once. That path and the object form of
 * a host carry the same members, so a change to one has to be made in the other.
 */
#include "records/forms.hpp"

#include <charconv>
#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace quorl::model {

// Walks from the owner's read bit (0400) down to the others' execute bit (0001), one letter for
// each: 0640 gives "rw-r-----". Bits above these nine, such as the file type, are ignored, so
// 0100755 gives "rwxr-xr-x".
std::string mode_to_rwx(std::uint32_t mode) {
  static constexpr char letters[] = "rwxrwxrwx";
  std::string out(9, '-');
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) out[static_cast<std::size_t>(i)] = letters[i];
  return out;
}

namespace {

// JSON has no NaN or infinity, so these become null just as a missing figure does. The key is
// still written, unlike with put, which leaves it out.
json::Value figure(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

json::Value to_json(const AssistantMessage& m) {
  json::Object o;
  o.emplace("role", m.role);
  o.emplace("content", m.content);
  return o;
}

json::Value to_json(const AssistantModel& m) {
  json::Object o;
  o.emplace("id", m.id);
  o.emplace("name", m.name);
  return o;
}

// All three figures are always present as keys; a reader tells an unknown one by its null, not by
// its absence.
json::Value to_json(const AssistantBalance& b) {
  json::Object o;
  o.emplace("spent", figure(b.spent));
  o.emplace("left", figure(b.left));
  o.emplace("granted", figure(b.granted));
  o.emplace("source", b.source);
  o.emplace("currency", b.currency);
  return o;
}

}  // namespace quorl::model

namespace quorl::records {
namespace {

using boost::json::object;

// Only an absent value drops the key; an empty string is still written as "".
void put(object& o, std::string_view key, const std::optional<std::string>& v) {
  if (v) o.emplace(key, *v);
}

// An empty list gives an empty array, so the key that holds it never goes missing.
boost::json::array texts(const std::vector<std::string>& list) {
  boost::json::array a;
  a.reserve(list.size());
  for (const auto& t : list) a.emplace_back(t);
  return a;
}

}  // namespace

// Keep the members, and which of them are optional, in step with HostListText::add, which writes
// the same record as text.
json::Value form(const model::Host& h) {
  object o;
  o.emplace("id", h.id);
  o.emplace("name", h.name);
  o.emplace("hostname", h.hostname);
  o.emplace("port", h.port);
  o.emplace("username", h.username);
  o.emplace("protocol", model::text(h.protocol));
  o.emplace("authKind", model::text(h.authKind));
  put(o, "keyPath", h.keyPath);
  put(o, "group", h.group);
  o.emplace("tags", texts(h.tags));
  put(o, "lastUsedAt", h.lastUsedAt);
  o.emplace("createdAt", h.createdAt);
  o.emplace("updatedAt", h.updatedAt);
  o.emplace("origin", model::text(h.origin));
  put(o, "originGoneAt", h.originGoneAt);
  o.emplace("proxyMode", model::text(h.proxyMode));
  put(o, "proxyId", h.proxyId);
  put(o, "proxyTag", h.proxyTag);
  return o;
}

namespace {

// Each piece of a host's text starts with its key; the keys are in byte order.
using Text = boost::json::string;

// key_part is raw JSON and goes in unchanged, with its comma or brace, quotes and colon; only the
// value passes through append_string.
void text_member(Text& out, std::string_view key_part, std::string_view value) {
  out.append(key_part);
  json::append_string(out, value);
}

// Needed for plain strings: a std::string converts equally well to a string_view and to an
// optional, so without this overload such a call would be ambiguous.
void text_member(Text& out, std::string_view key_part, const std::string& value) {
  text_member(out, key_part, std::string_view(value));
}

// An absent value writes nothing at all. As the comma is part of key_part, no stray comma is left
// behind.
void text_member(Text& out, std::string_view key_part, const std::optional<std::string>& value) {
  if (value) text_member(out, key_part, std::string_view(*value));
}

// Enum texts are plain ASCII words: no escapes to look for.
void word_member(Text& out, std::string_view key_part, std::string_view word) {
  out.append(key_part);
  out.push_back('"');
  out.append(word);
  out.push_back('"');
}

// A host's text is its keys (about 200 bytes) and mostly short values. Room that is
// never written to costs address space only, so the guess errs on the large side.
constexpr std::size_t kHostTextGuess = 512;

}  // namespace

// Room for the two brackets and a guess for each host: 10 expected hosts ask for 5122 bytes. The
// count is only a hint, as the string grows when more is added.
HostListText::HostListText(std::size_t expected) : text_(json::prewritten(2 + expected * kHostTextGuess)) {
  text_.get_string().push_back('[');
}

// Appends one host as a finished object. The first member carries the opening brace and so must be
// one that is always written, as authKind is; an optional one there would lose the brace. A new
// key has to go at its place in byte order.
void HostListText::add(const model::Host& h) {
  Text& out = text_.get_string();
  // The comma goes before each host but the first, so take can close the list without removing
  // anything.
  if (count_++ != 0) out.push_back(',');
  word_member(out, "{\"authKind\":", model::text(h.authKind));
  text_member(out, ",\"createdAt\":", h.createdAt);
  text_member(out, ",\"group\":", h.group);
  text_member(out, ",\"hostname\":", h.hostname);
  text_member(out, ",\"id\":", h.id);
  text_member(out, ",\"keyPath\":", h.keyPath);
  text_member(out, ",\"lastUsedAt\":", h.lastUsedAt);
  text_member(out, ",\"name\":", h.name);
  word_member(out, ",\"origin\":", model::text(h.origin));
  text_member(out, ",\"originGoneAt\":", h.originGoneAt);
  out.append(",\"port\":");
  // Ports up to 65535 need five characters. to_chars writes no terminating zero, so the length is
  // taken from the end pointer it returns.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, h.port).ptr;
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  word_member(out, ",\"protocol\":", model::text(h.protocol));
  text_member(out, ",\"proxyId\":", h.proxyId);
  word_member(out, ",\"proxyMode\":", model::text(h.proxyMode));
  text_member(out, ",\"proxyTag\":", h.proxyTag);
  // Written for a host without tags too, as "[]", like in the object form.
  out.append(",\"tags\":[");
  for (std::size_t i = 0; i < h.tags.size(); ++i) {
    if (i != 0) out.push_back(',');
    json::append_string(out, h.tags[i]);
  }
  out.push_back(']');
  text_member(out, ",\"updatedAt\":", h.updatedAt);
  text_member(out, ",\"username\":", h.username);
  out.push_back('}');
}

// Closes the array and moves the text out, so the object is used up: call it once, after the last
// add. With no hosts added the text is "[]".
json::Value HostListText::take() && {
  text_.get_string().push_back(']');
  return std::move(text_);
}

json::Value form(const model::Profile& p) {
  object o;
  o.emplace("id", p.id);
  o.emplace("kind", model::text(p.kind));
  o.emplace("title", p.title);
  put(o, "syncedAt", p.syncedAt);
  o.emplace("hosts", p.hosts);
  return o;
}

json::Value form(const model::Snippet& s) {
  object o;
  o.emplace("id", s.id);
  o.emplace("title", s.title);
  o.emplace("command", s.command.view());
  put(o, "group", s.group);
  // The braces compile only for a conversion that cannot lose anything, so the number arrives
  // unchanged.
  if (s.hotkey) o.emplace("hotkey", std::uint64_t{*s.hotkey});
  o.emplace("createdAt", s.createdAt);
  o.emplace("updatedAt", s.updatedAt);
  return o;
}

// Merges a stored rule and its current state into one flat object; a reader sees no border between
// the two. The error key is there only when the state holds one.
json::Value form(const model::ForwardRule& r, const model::ForwardState& st) {
  object o;
  o.emplace("id", r.id);
  o.emplace("hostId", r.hostId);
  o.emplace("label", r.label);
  o.emplace("bindAddr", r.bindAddr);
  o.emplace("bindPort", r.bindPort);
  o.emplace("destHost", r.destHost);
  o.emplace("destPort", r.destPort);
  o.emplace("createdAt", r.createdAt);
  o.emplace("running", st.running);
  o.emplace("live", st.live);
  o.emplace("served", st.served);
  o.emplace("bytes", st.bytes);
  put(o, "error", st.error);
  return o;
}

json::Value form(const model::HistoryEntry& e) {
  object o;
  o.emplace("id", e.id);
  o.emplace("hostId", e.hostId);
  o.emplace("command", e.command.view());
  o.emplace("at", e.at);
  return o;
}

// Unlike an entry of the other history, this one has no ids, and its time may be unknown, in which
// case "at" is left out.
json::Value form(const model::RemoteHistoryEntry& e) {
  object o;
  o.emplace("command", e.command);
  if (e.at) o.emplace("at", *e.at);
  o.emplace("source", e.source);
  return o;
}

json::Value form(const model::Place& p) {
  object o;
  o.emplace("path", p.path);
  o.emplace("hits", p.hits);
  o.emplace("at", p.at);
  return o;
}

// Either host id may be missing, each independently of the other, while both paths are always
// written.
json::Value form(const model::Transfer& t) {
  object o;
  o.emplace("id", t.id);
  put(o, "fromHostId", t.fromHostId);
  o.emplace("fromPath", t.fromPath);
  put(o, "toHostId", t.toHostId);
  o.emplace("toPath", t.toPath);
  o.emplace("names", texts(t.names));
  o.emplace("hits", t.hits);
  o.emplace("at", t.at);
  return o;
}

json::Value form(const model::FileEntry& e) {
  object o;
  o.emplace("name", e.name);
  o.emplace("kind", model::text(e.kind));
  o.emplace("size", e.size);
  if (e.modified) o.emplace("modified", *e.modified);
  // Both members come from the one mode and appear or are missing together. A mode of 0100644
  // gives permissions "rw-r--r--" and mode 420, the decimal value of 0644.
  if (e.mode) {
    o.emplace("permissions", model::mode_to_rwx(*e.mode));
    // Keeps the nine permission bits and the three above them and drops the file type: 0104755
    // becomes 04755, written as 2541.
    o.emplace("mode", std::uint64_t{*e.mode & 07777u});
  }
  return o;
}

json::Value form(const model::Listing& l) {
  object o;
  o.emplace("path", l.path);
  o.emplace("entries", form(l.entries));
  return o;
}

json::Value form(const model::NetRule& r) {
  object o;
  o.emplace("id", r.id);
  o.emplace("kind", model::text(r.kind));
  o.emplace("name", r.name);
  o.emplace("config", r.config.get());
  o.emplace("hasSecret", r.hasSecret);
  o.emplace("createdAt", r.createdAt);
  return o;
}

json::Value form(const model::HostGroup& g) {
  object o;
  o.emplace("name", g.name);
  o.emplace("icon", g.icon);
  o.emplace("color", g.color);
  return o;
}

// Says through hasSecret whether there is a secret, but does not include the secret itself.
json::Value form(const model::Proxy& p) {
  object o;
  o.emplace("id", p.id);
  o.emplace("label", p.label);
  o.emplace("protocol", model::text(p.protocol));
  o.emplace("host", p.host);
  o.emplace("port", p.port);
  put(o, "username", p.username);
  o.emplace("hasSecret", p.hasSecret);
  put(o, "country", p.country);
  o.emplace("source", model::text(p.source));
  put(o, "externalId", p.externalId);
  o.emplace("tags", texts(p.tags));
  put(o, "expiresAt", p.expiresAt);
  o.emplace("status", model::text(p.status));
  put(o, "checkedAt", p.checkedAt);
  o.emplace("createdAt", p.createdAt);
  return o;
}

json::Value form(const model::User& u) {
  object o;
  o.emplace("id", u.id);
  o.emplace("username", u.username);
  o.emplace("createdAt", u.createdAt);
  return o;
}

json::Value form(const model::system_proxy::Entry& e) {
  object o;
  o.emplace("on", e.on);
  o.emplace("server", e.server);
  o.emplace("port", e.port);
  o.emplace("auth", e.auth);
  o.emplace("username", e.username);
  return o;
}

json::Value form(const model::system_proxy::Config& c) {
  object o;
  o.emplace("http", form(c.http));
  o.emplace("https", form(c.https));
  o.emplace("socks", form(c.socks));
  o.emplace("bypass", texts(c.bypass));
  return o;
}

// The configuration is laid out flat beside the service name instead of nested under a key of its
// own, so a member added to the form of Config has to be added here as well.
json::Value form(const model::SavedProxy& s) {
  object o;
  o.emplace("service", s.service);
  o.emplace("http", form(s.config.http));
  o.emplace("https", form(s.config.https));
  o.emplace("socks", form(s.config.socks));
  o.emplace("bypass", texts(s.config.bypass));
  return o;
}

}  // namespace quorl::records
