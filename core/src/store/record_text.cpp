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
std::optional<std::vector<std::string>> read_plain_list(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> out;
  std::size_t pos = 1;
  const std::size_t end = text.size() - 1;
  if (pos == end) return out;
  while (true) {
    if (text[pos] != '"') return std::nullopt;
    auto close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    auto item = text.substr(pos + 1, close - pos - 1);
    for (unsigned char c : item)
      if (c < 0x20 || c == '\\') return std::nullopt;
    if (!util::is_utf8(item)) return std::nullopt;
    out.emplace_back(item);
    pos = close + 1;
    if (pos == end) return out;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

}  // namespace

std::optional<std::vector<std::string>> read_text_list(std::string_view text) {
  if (auto plain = read_plain_list(text)) return plain;
  auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->get_array().size());
  for (const auto& item : value->get_array()) {
    if (!item.is_string()) return std::nullopt;
    out.emplace_back(item.get_string());
  }
  return out;
}

std::string write_folder_map(const FolderMap& map) {
  json::Object object;
  for (const auto& [key, folder] : map) object[key] = folder;
  return json::write(json::Value(std::move(object)), json::Order::Sorted);
}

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
