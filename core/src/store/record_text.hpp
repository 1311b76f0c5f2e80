#pragma once
// The JSON texts the store keeps: sealed records (host and proxy secrets, the server
// account, the assistant and proxy-shop settings), lists of texts and folder maps.
// Thin adaptors over the shared record readers and writers, so every store operation
// reads and writes these texts one way. The texts of sealed records are Secrets.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store::record_text {

Secret write(const model::StoredSecrets& record);
Result<model::StoredSecrets> read_stored_secrets(std::string_view text);
Secret write(const model::StoredProxySecret& record);
Result<model::StoredProxySecret> read_stored_proxy_secret(std::string_view text);
Secret write(const model::ServerAccount& record);
Result<model::ServerAccount> read_server_account(std::string_view text);
Secret write(const model::AssistantConfig& record);
Result<model::AssistantConfig> read_assistant_config(std::string_view text);
Secret write(const model::ProxyLineConfig& record);
Result<model::ProxyLineConfig> read_proxyline_config(std::string_view text);

// A compact JSON array of strings ("[]" when empty).
std::string write_text_list(const std::vector<std::string>& list);
// None when the text is not a JSON array of strings.
std::optional<std::vector<std::string>> read_text_list(std::string_view text);
// The same into `out`, reusing its strings (a listing reads one list per row); false, with
// `out` left in no particular state, when the text is not a JSON array of strings.
bool read_text_list(std::string_view text, std::vector<std::string>& out);

using FolderMap = std::map<std::string, std::string>;
// A compact JSON object with its keys in ascending byte order.
std::string write_folder_map(const FolderMap& map);
// None when the text is not a JSON object whose values are all strings.
std::optional<FolderMap> read_folder_map(std::string_view text);

}  // namespace quorl::store::record_text
