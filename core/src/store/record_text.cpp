#include "store/record_text.hpp"

#include "json/json.hpp"

namespace quorl::store::record_text {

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
