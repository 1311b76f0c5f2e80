#pragma once
// Parameters of the host-list exchange, the terminal assistant and the ProxyLine shop.
#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::rpc {

// The host-list formats, in declaration order (the order an "unknown variant" reason
// lists them in). Same members and order as the exchange module's format.
enum class ExchangeFormat : std::uint8_t { Quorl, Filezilla, Sshconfig, Putty };
inline constexpr std::array<std::string_view, 4> exchange_format_texts{"quorl", "filezilla", "sshconfig", "putty"};
constexpr std::span<const std::string_view> enum_texts(std::type_identity<ExchangeFormat>) {
  return exchange_format_texts;
}
constexpr std::string_view text(ExchangeFormat f) { return exchange_format_texts[static_cast<std::size_t>(f)]; }

// One message of an assistant conversation; `role` is any text.
struct AssistantMessage {
  std::string role;
  std::string content;
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

// exchange.parse: no format lets the method detect it from the content.
struct ExchangeParse {
  std::optional<ExchangeFormat> format;
  std::string content;
  friend bool operator==(const ExchangeParse&, const ExchangeParse&) = default;
};

// exchange.export: no hostIds exports every host of the profile.
struct ExchangeExport {
  ExchangeFormat format = ExchangeFormat::Quorl;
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

struct AssistantAsk {
  std::vector<AssistantMessage> messages;
  std::optional<std::string> model;
  std::optional<bool> reasoning;
  friend bool operator==(const AssistantAsk&, const AssistantAsk&) = default;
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

// One model the assistant can use, as assistant.models lists it.
struct AssistantModel {
  std::string id;
  std::string name;
};

// The AI account's balance as the gateway clients fill it: `left` and `granted` are
// none when the provider gave no such figure; `source` is "credits" or "key",
// `currency` "usd" or "rub".
struct AssistantBalance {
  double spent = 0;
  std::optional<double> left;
  std::optional<double> granted;
  std::string source;
  std::string currency;
};

const records::RecordSpec<AssistantMessage>& record_spec(std::type_identity<AssistantMessage>);
const records::RecordSpec<ExchangeParse>& record_spec(std::type_identity<ExchangeParse>);
const records::RecordSpec<ExchangeExport>& record_spec(std::type_identity<ExchangeExport>);
const records::RecordSpec<ExchangeImport>& record_spec(std::type_identity<ExchangeImport>);
const records::RecordSpec<AssistantAsk>& record_spec(std::type_identity<AssistantAsk>);
const records::RecordSpec<AssistantSave>& record_spec(std::type_identity<AssistantSave>);
const records::RecordSpec<AssistantRemember>& record_spec(std::type_identity<AssistantRemember>);
const records::RecordSpec<ProxyLineSave>& record_spec(std::type_identity<ProxyLineSave>);

// Written forms (generic objects; the reply writer sorts their keys). None of them fails:
// a figure that is missing or not finite is written as null.
json::Value to_json(const AssistantMessage& m);  // {role, content}
json::Value to_json(const AssistantModel& m);    // {id, name}
json::Value to_json(const AssistantBalance& b);  // {spent, left, granted, source, currency}

// The assistant provider a text selects: exactly "proxy-api", "claude-cli" or
// "codex-cli"; every other text (a misspelt one too) selects "open-router".
model::AssistantProvider parse_provider(std::string_view text);

// The stored settings with the given fields of assistant.save applied: keys trimmed of
// white space at both ends, model and mode taken unchanged.
void apply_assistant_save(model::AssistantConfig& config, const AssistantSave& p);

}  // namespace quorl::rpc
