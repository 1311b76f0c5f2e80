/*
 * Turns export entries into the JSON text of Quorl's own host list and turns such a text back into
 * importable hosts. Writing maps each entry to a QuorlHost and leaves the serialising to the
 * model. Reading lets the model parse the JSON, checks kind and version for the whole file, then
 * sorts the hosts one by one into parsed or skipped, so one bad host does not stop the others.
 */
#include "exchange/own_file.hpp"

#include <utility>

#include <fmt/format.h>

#include "records/sync.hpp"
#include "util/text.hpp"

namespace quorl::exchange {

std::vector<QuorlHost> to_quorl_hosts(const std::vector<Export>& entries) {
  std::vector<QuorlHost> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    const Host& h = e.host;
    QuorlHost q;
    q.name = h.name;
    q.hostname = h.hostname;
    q.port = h.port;
    q.username = h.username;
    q.protocol = h.protocol;
    q.authKind = h.authKind;
    q.keyPath = h.keyPath;
    q.group = h.group;
    q.tags = h.tags;
    if (e.secrets) {
      q.password = e.secrets->password;
      q.passphrase = e.secrets->passphrase;
    }
    out.push_back(std::move(q));
  }
  return out;
}

std::string write_own_file(const std::vector<Export>& entries) {
  return model::quorl_file_to_string(to_quorl_hosts(entries));
}

Result<ParseResult> read_own_file(std::string_view text) {
  auto file = model::quorl_file_from_string(text);
  if (!file) return fail(file.error().wrap("файл не похож на выгрузку Quorl"));
  if (file->kind != model::quorl_file_kind)
    return fail(fmt::format("в файле лежит «{}», а не список хостов Quorl", file->kind));
  // Equal and older versions pass; a newer one is refused as a whole before any host is looked at.
  if (file->version > model::quorl_file_version)
    return fail(fmt::format("файл версии {}, а эта сборка понимает только {}", file->version,
                            model::quorl_file_version));

  ParseResult out;
  for (QuorlHost& q : file->hosts) {
    const std::string_view hostname = util::trim(q.hostname);
    const std::string_view username = util::trim(q.username);
    if (hostname.empty()) {
      out.skipped.push_back({q.name, "пустой адрес"});
      continue;
    }
    if (username.empty()) {
      out.skipped.push_back({q.name, "не указан пользователь"});
      continue;
    }
    HostInput h;
    const std::string_view name = util::trim(q.name);
    // A blank name does not skip the host, since the address can stand in: a blank name with
    // hostname " db1 " gives "db1" for both.
    h.name = std::string(name.empty() ? hostname : name);
    h.hostname = std::string(hostname);
    h.username = std::string(username);
    h.protocol = q.protocol;
    // A port of 0 is replaced by the protocol's default, 21 for FTP and 22 otherwise; 2222 is kept
    // as it is.
    h.port = q.port != 0 ? q.port : (q.protocol == model::Protocol::Ftp ? 21 : 22);
    h.authKind = q.authKind;
    h.keyPath = std::move(q.keyPath);
    h.group = std::move(q.group);
    h.tags = std::move(q.tags);
    const bool has_secret = q.password.has_value() || q.passphrase.has_value();
    h.password = std::move(q.password);
    h.passphrase = std::move(q.passphrase);
    out.parsed.push_back(imported(std::move(h), has_secret));
  }
  return out;
}

}  // namespace quorl::exchange
