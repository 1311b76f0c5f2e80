#pragma once
// Parameters of the settings kept for the user: automatic synchronisation and its
// passphrase, the terminal assistant's provider and keys, and what the assistant is told
// to remember.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::settings {

struct SyncSetAuto {
  bool on = false;
  friend bool operator==(const SyncSetAuto&, const SyncSetAuto&) = default;
};

// sync.setPassphrase: the empty text clears the stored one.
struct SyncSetPassphrase {
  Secret passphrase;
  friend bool operator==(const SyncSetPassphrase&, const SyncSetPassphrase&) = default;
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

const records::RecordSpec<SyncSetAuto>& record_spec(std::type_identity<SyncSetAuto>);
const records::RecordSpec<SyncSetPassphrase>& record_spec(std::type_identity<SyncSetPassphrase>);
const records::RecordSpec<AssistantSave>& record_spec(std::type_identity<AssistantSave>);
const records::RecordSpec<AssistantRemember>& record_spec(std::type_identity<AssistantRemember>);

// The assistant provider a text selects: exactly "proxy-api", "claude-cli" or
// "codex-cli"; every other text (a misspelt one too) selects "open-router".
model::AssistantProvider parse_provider(std::string_view text);

// The stored settings with the given fields of assistant.save applied: keys trimmed of
// white space at both ends, model and mode taken unchanged.
void apply_assistant_save(model::AssistantConfig& config, const AssistantSave& p);

}  // namespace quorl::engine::settings
