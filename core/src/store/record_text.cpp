/*
 * Converts records, lists and folder maps to and from the text kept in the database. Records that
 * hold secrets go through the shared records code and are written into a Secret; lists and maps
 * are plain JSON. Lists have a quick reader for the usual form, with the general parser behind it.
 */
#include "store/record_text.hpp"

#include "json/json.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"
#include "records/stored.hpp"
#include "util/utf8.hpp"

namespace quorl::store::record_text {

Secret write(const model::StoredSecrets& record) { return records::to_text(record); }
Result<model::StoredSecrets> read_stored_secrets(std::string_view text) {
  return records::read_text<model::StoredSecrets>(text);
}
Secret write(const model::StoredProxySecret& record) { return records::to_text(record); }
Result<model::StoredProxySecret> read_stored_proxy_secret(std::string_view text) {
  return records::read_text<model::StoredProxySecret>(text);
}
Secret write(const model::ServerAccount& record) { return records::to_text(record); }
Result<model::ServerAccount> read_server_account(std::string_view text) {
  return records::read_text<model::ServerAccount>(text);
}
Secret write(const model::AssistantConfig& record) { return records::to_text(record); }
Result<model::AssistantConfig> read_assistant_config(std::string_view text) {
  return records::read_text<model::AssistantConfig>(text);
}
Secret write(const model::ProxyLineConfig& record) { return records::to_text(record); }
Result<model::ProxyLineConfig> read_proxyline_config(std::string_view text) {
  return records::read_text<model::ProxyLineConfig>(text);
}

// Keeps the order of the items. Store::note_transfer compares this text to recognise a repeated
// transfer, so a change in its form would make old rows stop matching.
std::string write_text_list(const std::vector<std::string>& list) {
  json::Array array;
  array.reserve(list.size());
  for (const auto& item : list) array.emplace_back(item);
  return json::write(json::Value(std::move(array)), json::Order::Declared);
}

namespace {

// The compact form the store itself writes, ["a","b"] with no escapes, read without
// the general parser: host and proxy listings read one list per row. Anything else
// (escapes, white space, control characters, broken UTF-8) goes the general way.
bool read_plain_list(std::string_view text, std::vector<std::string>& out) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::size_t count = 0;
  std::size_t pos = 1;
  const std::size_t end = text.size() - 1;
  // For ["a","b"] `end` is 8: the first item closes at 3, the comma is at 4, the second closes at
  // 7, and `pos` reaches 8. For [] `pos` equals `end` at once and the list is empty.
  while (pos != end) {
    if (count != 0) {
      if (text[pos] != ',') return false;
      ++pos;
    }
    // Also turns down a comma with nothing after it, as in ["a",].
    if (pos >= end || text[pos] != '"') return false;
    auto close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close >= end) return false;
    auto item = text.substr(pos + 1, close - pos - 1);
    // An escaped quote ends the search for `close` too early, but the item then holds the
    // backslash and is refused here.
    for (unsigned char c : item)
      if (c < 0x20 || c == '\\') return false;
    if (!util::is_utf8(item)) return false;
    // Strings already in `out` are refilled, keeping their storage from row to row; the resize
    // below drops those left over from a longer list.
    if (count < out.size())
      out[count].assign(item);
    else
      out.emplace_back(item);
    ++count;
    pos = close + 1;
  }
  out.resize(count);
  return true;
}

}  // namespace

// The quick reader may have overwritten items before giving up, hence the clear. After false the
// contents of `out` mean nothing.
bool read_text_list(std::string_view text, std::vector<std::string>& out) {
  if (read_plain_list(text, out)) return true;
  auto value = json::parse(text);
  if (!value || !value->is_array()) return false;
  out.clear();
  out.reserve(value->get_array().size());
  for (const auto& item : value->get_array()) {
    if (!item.is_string()) return false;
    out.emplace_back(item.get_string());
  }
  return true;
}

std::optional<std::vector<std::string>> read_text_list(std::string_view text) {
  std::vector<std::string> out;
  if (!read_text_list(text, out)) return std::nullopt;
  return out;
}

// Sorted keys give equal maps the same text.
std::string write_folder_map(const FolderMap& map) {
  json::Object object;
  for (const auto& [key, folder] : map) object[key] = folder;
  return json::write(json::Value(std::move(object)), json::Order::Sorted);
}

// A single value that is not a string rejects the whole map.
std::optional<FolderMap> read_folder_map(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  FolderMap out;
  for (const auto& [key, folder] : value->get_object()) {
    if (!folder.is_string()) return std::nullopt;
    out[std::string(key)] = std::string(folder.get_string());
  }
  return out;
}

}  // namespace quorl::store::record_text
