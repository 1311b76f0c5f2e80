#include "records/sync.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "json/json.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"

namespace quorl::model {
namespace {

boost::json::value text_or_null(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return boost::json::string(*s);
}

boost::json::value text_or_null(const std::optional<Secret>& s) {
  if (!s) return nullptr;
  return boost::json::string(s->view());
}

boost::json::array texts(const std::vector<std::string>& list) {
  boost::json::array a;
  a.reserve(list.size());
  for (const auto& t : list) a.emplace_back(t);
  return a;
}

boost::json::object synced_host(const SyncedHost& s) {
  const HostInput& h = s.host;
  boost::json::object o;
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
  o.emplace("keyPath", text_or_null(h.keyPath));
  o.emplace("group", text_or_null(h.group));
  o.emplace("tags", texts(h.tags));
  o.emplace("password", text_or_null(h.password));
  o.emplace("passphrase", text_or_null(h.passphrase));
  o.emplace("forgetSecret", h.forgetSecret);
  o.emplace("proxyMode", text(h.proxyMode));
  o.emplace("proxyId", text_or_null(h.proxyId));
  o.emplace("proxyTag", text_or_null(h.proxyTag));
  return o;
}

boost::json::object file_host(const QuorlHost& h) {
  boost::json::object o;
  o.emplace("name", h.name);
  o.emplace("hostname", h.hostname);
  o.emplace("port", h.port);
  o.emplace("username", h.username);
  o.emplace("protocol", text(h.protocol));
  o.emplace("authKind", text(h.authKind));
  if (h.keyPath) o.emplace("keyPath", *h.keyPath);
  if (h.group) o.emplace("group", *h.group);
  if (!h.tags.empty()) o.emplace("tags", texts(h.tags));
  if (h.password) o.emplace("password", h.password->view());
  if (h.passphrase) o.emplace("passphrase", h.passphrase->view());
  return o;
}

}  // namespace

std::string sync_snapshot_to_string(const std::vector<SyncedHost>& hosts) {
  boost::json::array list;
  list.reserve(hosts.size());
  for (const auto& h : hosts) list.emplace_back(synced_host(h));
  boost::json::object o;
  o.emplace("hosts", std::move(list));
  return json::write(o, json::Order::Declared);
}

Result<SyncSnapshot> sync_snapshot_from_string(std::string_view text) {
  return records::read_text<SyncSnapshot>(text);
}

std::string quorl_file_to_string(const std::vector<QuorlHost>& hosts) {
  boost::json::array list;
  list.reserve(hosts.size());
  for (const auto& h : hosts) list.emplace_back(file_host(h));
  boost::json::object o;
  o.emplace("kind", quorl_file_kind);
  o.emplace("version", quorl_file_version);
  o.emplace("hosts", std::move(list));
  return json::write_pretty(o, json::Order::Declared);
}

Result<QuorlFile> quorl_file_from_string(std::string_view text) { return records::read_text<QuorlFile>(text); }

Result<QuorlFile> import_quorl_file(std::string_view text) {
  auto file = quorl_file_from_string(text);
  // The reader's message means nothing to a person choosing a file.
  if (!file) return fail("файл не похож на выгрузку Quorl");
  if (file->kind != quorl_file_kind)
    return fail(fmt::format("в файле лежит «{}», а не список хостов Quorl", file->kind));
  if (file->version > quorl_file_version)
    return fail(fmt::format("файл версии {}, а эта сборка понимает только {}", file->version, quorl_file_version));
  return file;
}

}  // namespace quorl::model
