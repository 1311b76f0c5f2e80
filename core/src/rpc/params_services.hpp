#pragma once
// Parameters of the host-list exchange, the terminal assistant and the ProxyLine shop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "exchange/format.hpp"
#include "json/json.hpp"
#include "records/forms.hpp"
#include "records/inputs.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::rpc {

// The assistant's question and its parts are its own records (records/accounts.hpp).
using model::AssistantAsk;
using model::AssistantBalance;
using model::AssistantMessage;
using model::AssistantModel;

// exchange.parse: no format lets the method detect it from the content.
struct ExchangeParse {
  std::optional<exchange::Format> format;
  std::string content;
  friend bool operator==(const ExchangeParse&, const ExchangeParse&) = default;
};

// exchange.export: no hostIds exports every host of the profile.
struct ExchangeExport {
  exchange::Format format = exchange::Format::Quorl;
  std::optional<std::vector<std::string>> hostIds;
  bool includeSecrets = false;
  friend bool operator==(const ExchangeExport&, const ExchangeExport&) = default;
};

// exchange.import: positions in a batch that exchange.parse left in the connection.
struct ExchangeImport {
  std::string batchId;
  std::vector<std::uint64_t> indexes;
  friend bool operator==(const ExchangeImport&, const ExchangeImport&) = default;
};

// assistant.save: each field that is given (and not null) changes one stored setting.
struct AssistantSave {
  std::optional<std::string> provider;
  std::optional<Secret> apiKey;
  std::optional<Secret> manageKey;
  std::optional<Secret> proxyapiKey;
  std::optional<std::string> model;
  std::optional<std::string> mode;
  std::optional<bool> reasoning;
  std::optional<std::uint32_t> historyLimit;
  friend bool operator==(const AssistantSave&, const AssistantSave&) = default;
};

struct AssistantRemember {
  std::string text;
  friend bool operator==(const AssistantRemember&, const AssistantRemember&) = default;
};

struct ProxyLineSave {
  Secret apiKey;
  friend bool operator==(const ProxyLineSave&, const ProxyLineSave&) = default;
};

const records::RecordSpec<ExchangeParse>& record_spec(std::type_identity<ExchangeParse>);
const records::RecordSpec<ExchangeExport>& record_spec(std::type_identity<ExchangeExport>);
const records::RecordSpec<ExchangeImport>& record_spec(std::type_identity<ExchangeImport>);
const records::RecordSpec<AssistantSave>& record_spec(std::type_identity<AssistantSave>);
const records::RecordSpec<AssistantRemember>& record_spec(std::type_identity<AssistantRemember>);
const records::RecordSpec<ProxyLineSave>& record_spec(std::type_identity<ProxyLineSave>);

// The assistant provider a text selects: exactly "proxy-api", "claude-cli" or
// "codex-cli"; every other text (a misspelt one too) selects "open-router".
model::AssistantProvider parse_provider(std::string_view text);

// The stored settings with the given fields of assistant.save applied: keys trimmed of
// white space at both ends, model and mode taken unchanged.
void apply_assistant_save(model::AssistantConfig& config, const AssistantSave& p);

}  // namespace quorl::rpc
