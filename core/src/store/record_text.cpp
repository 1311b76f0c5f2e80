#include "store/record_text.hpp"

#include "json/json.hpp"
#include "records/inputs.hpp"
#include "records/reader.hpp"
#include "records/stored.hpp"

namespace quorl::store::record_text {

std::string write(const model::StoredSecrets& record) { return records::to_text(record); }
Result<model::StoredSecrets> read_stored_secrets(std::string_view text) {
  return records::read_text<model::StoredSecrets>(text);
}
std::string write(const model::StoredProxySecret& record) { return records::to_text(record); }
Result<model::StoredProxySecret> read_stored_proxy_secret(std::string_view text) {
  return records::read_text<model::StoredProxySecret>(text);
}
std::string write(const model::ServerAccount& record) { return records::to_text(record); }
Result<model::ServerAccount> read_server_account(std::string_view text) {
  return records::read_text<model::ServerAccount>(text);
}
std::string write(const model::AssistantConfig& record) { return records::to_text(record); }
Result<model::AssistantConfig> read_assistant_config(std::string_view text) {
  return records::read_text<model::AssistantConfig>(text);
}
std::string write(const model::ProxyLineConfig& record) { return records::to_text(record); }
Result<model::ProxyLineConfig> read_proxyline_config(std::string_view text) {
  return records::read_text<model::ProxyLineConfig>(text);
}

std::string write_text_list(const std::vector<std::string>& list) {
  json::Array array;
  array.reserve(list.size());
  for (const auto& item : list) array.emplace_back(item);
  return json::write(json::Value(std::move(array)), json::Order::Declared);
}

std::optional<std::vector<std::string>> read_text_list(std::string_view text) {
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
