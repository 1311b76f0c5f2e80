/*
 * Writes and reads two JSON documents that carry hosts: the sync snapshot and the host-list file.
 * Writing builds one tree from the bottom up, handing a single wiping storage pointer to every
 * helper, and serializes it at the end with keys in insertion order. Reading goes through the
 * record tables with read_text, and import_quorl_file adds checks of kind and version on top. The
 * snapshot spells out absent host fields as null, while the file leaves them out.
 */
#include "records/sync.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "json/json.hpp"
#include "json/wiping.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"

namespace quorl::model {
namespace {

// Both documents carry passwords and pass phrases: they are built on wiping memory, and
// every piece is made on the storage of the object it goes into so that nothing is
// copied out of a block that is freed unwiped.
using boost::json::storage_ptr;

// Even the null is made with sp, so that each value returned here shares the storage of the object
// it joins.
boost::json::value text_or_null(const std::optional<std::string>& s, const storage_ptr& sp) {
  if (!s) return boost::json::value(nullptr, sp);
  return boost::json::value(boost::json::string_view(*s), sp);
}

boost::json::value text_or_null(const std::optional<Secret>& s, const storage_ptr& sp) {
  if (!s) return boost::json::value(nullptr, sp);
  return boost::json::value(boost::json::string_view(s->view()), sp);
}

// emplace_back builds each string on the array's own storage, so passing sp to the array is
// enough.
boost::json::array texts(const std::vector<std::string>& list, const storage_ptr& sp) {
  boost::json::array a(sp);
  a.reserve(list.size());
  for (const auto& t : list) a.emplace_back(t);
  return a;
}

boost::json::object synced_host(const SyncedHost& s, const storage_ptr& sp) {
  const HostInput& h = s.host;
  boost::json::object o(sp);
  // 18 is the number of keys added below, which lets the object allocate once; keep the two in
  // step when adding a key.
  o.reserve(18);
  o.emplace("id", s.id);
  o.emplace("createdAt", s.createdAt);
  o.emplace("updatedAt", s.updatedAt);
  o.emplace("name", h.name);
  o.emplace("hostname", h.hostname);
  o.emplace("port", h.port);
  o.emplace("username", h.username);
  o.emplace("protocol", text(h.protocol));
  o.emplace("authKind", text(h.authKind));
  o.emplace("keyPath", text_or_null(h.keyPath, sp));
  o.emplace("group", text_or_null(h.group, sp));
  o.emplace("tags", texts(h.tags, sp));
  o.emplace("password", text_or_null(h.password, sp));
  o.emplace("passphrase", text_or_null(h.passphrase, sp));
  o.emplace("forgetSecret", h.forgetSecret);
  o.emplace("proxyMode", text(h.proxyMode));
  o.emplace("proxyId", text_or_null(h.proxyId, sp));
  o.emplace("proxyTag", text_or_null(h.proxyTag, sp));
  return o;
}

// Absent values and an empty tag list get no key, so a host without key path, group, tags or
// secrets is written with just six keys.
boost::json::object file_host(const QuorlHost& h, const storage_ptr& sp) {
  boost::json::object o(sp);
  o.emplace("name", h.name);
  o.emplace("hostname", h.hostname);
  o.emplace("port", h.port);
  o.emplace("username", h.username);
  o.emplace("protocol", text(h.protocol));
  o.emplace("authKind", text(h.authKind));
  if (h.keyPath) o.emplace("keyPath", *h.keyPath);
  if (h.group) o.emplace("group", *h.group);
  if (!h.tags.empty()) o.emplace("tags", texts(h.tags, sp));
  if (h.password) o.emplace("password", h.password->view());
  if (h.passphrase) o.emplace("passphrase", h.passphrase->view());
  return o;
}

}  // namespace

// With no hosts and no deletions the text is {"hosts":[]}.
Secret sync_snapshot_to_string(const std::vector<SyncedHost>& hosts, const std::vector<DeletionMark>& deleted) {
  const storage_ptr sp = json::wiping_storage();
  boost::json::array list(sp);
  list.reserve(hosts.size());
  for (const auto& h : hosts) list.emplace_back(synced_host(h, sp));
  boost::json::object o(sp);
  // The move hands over the array's memory only because both use the same storage; with different
  // storages Boost.JSON would copy the elements instead.
  o.emplace("hosts", std::move(list));
  if (!deleted.empty()) {
    boost::json::array marks(sp);
    marks.reserve(deleted.size());
    for (const auto& mark : deleted) {
      boost::json::object m(sp);
      m.emplace("id", mark.id);
      m.emplace("deletedAt", mark.deletedAt);
      marks.emplace_back(std::move(m));
    }
    o.emplace("deleted", std::move(marks));
  }
  return json::write_secret(o, json::Order::Declared);
}

Result<SyncSnapshot> sync_snapshot_from_string(std::string_view text) {
  return records::read_text<SyncSnapshot>(text);
}

// The kind and version written here are the constants that import_quorl_file compares against, so
// a change to either decides which files are accepted.
std::string quorl_file_to_string(const std::vector<QuorlHost>& hosts) {
  const storage_ptr sp = json::wiping_storage();
  boost::json::array list(sp);
  list.reserve(hosts.size());
  for (const auto& h : hosts) list.emplace_back(file_host(h, sp));
  boost::json::object o(sp);
  o.emplace("kind", quorl_file_kind);
  o.emplace("version", quorl_file_version);
  o.emplace("hosts", std::move(list));
  return json::write_pretty(o, json::Order::Declared);
}

Result<QuorlFile> quorl_file_from_string(std::string_view text) { return records::read_text<QuorlFile>(text); }

// The whole text is read against the table first, so a foreign file that does not fit it gets the
// general message and never reaches the kind check.
Result<QuorlFile> import_quorl_file(std::string_view text) {
  auto file = quorl_file_from_string(text);
  // The reader's message means nothing to a person choosing a file.
  if (!file) return fail("файл не похож на выгрузку Quorl");
  // Kind comes before version because a version number says nothing about a file of another kind.
  if (file->kind != quorl_file_kind)
    return fail(fmt::format("в файле лежит «{}», а не список хостов Quorl", file->kind));
  // Only a version above the current one is refused; an equal or lower one passes.
  if (file->version > quorl_file_version)
    return fail(fmt::format("файл версии {}, а эта сборка понимает только {}", file->version, quorl_file_version));
  return file;
}

}  // namespace quorl::model
