/*
 * Describes how the settings requests are read and how assistant.save changes the stored settings.
 * The tables bind request names to record fields; apply_assistant_save then folds the given fields
 * into a config that the caller has loaded, using parse_provider for the provider. It works in
 * memory only, so the caller has to save the result.
 */
#include "engine/settings/params.hpp"

#include "util/text.hpp"

namespace quorl::engine::settings {

using records::optional;
using records::RecordSpec;
using records::required;

const RecordSpec<SyncSetAuto>& record_spec(std::type_identity<SyncSetAuto>) {
  static const RecordSpec<SyncSetAuto> spec{"SyncSetAuto", {required("on", &SyncSetAuto::on)}};
  return spec;
}

const RecordSpec<SyncSetPassphrase>& record_spec(std::type_identity<SyncSetPassphrase>) {
  static const RecordSpec<SyncSetPassphrase> spec{"SyncSetPassphrase",
                                                  {required("passphrase", &SyncSetPassphrase::passphrase)}};
  return spec;
}

const RecordSpec<AssistantSave>& record_spec(std::type_identity<AssistantSave>) {
  // With no required field, an empty request is valid and changes nothing.
  static const RecordSpec<AssistantSave> spec{"AssistantSave",
                                              {
                                                  optional("provider", &AssistantSave::provider),
                                                  optional("apiKey", &AssistantSave::apiKey),
                                                  optional("manageKey", &AssistantSave::manageKey),
                                                  optional("proxyapiKey", &AssistantSave::proxyapiKey),
                                                  optional("model", &AssistantSave::model),
                                                  optional("mode", &AssistantSave::mode),
                                                  optional("reasoning", &AssistantSave::reasoning),
                                                  optional("historyLimit", &AssistantSave::historyLimit),
                                              }};
  return spec;
}

const RecordSpec<AssistantRemember>& record_spec(std::type_identity<AssistantRemember>) {
  static const RecordSpec<AssistantRemember> spec{"AssistantRemember", {required("text", &AssistantRemember::text)}};
  return spec;
}

// The comparison is exact, case included, so "Claude-CLI" gives OpenRouter. No error is reported
// for an unknown text.
model::AssistantProvider parse_provider(std::string_view text) {
  if (text == "proxy-api") return model::AssistantProvider::ProxyApi;
  if (text == "claude-cli") return model::AssistantProvider::ClaudeCli;
  if (text == "codex-cli") return model::AssistantProvider::CodexCli;
  return model::AssistantProvider::OpenRouter;
}

void apply_assistant_save(model::AssistantConfig& config, const AssistantSave& p) {
  // Turns "  abc\n" into "abc", so white space pasted along with a key is not stored. A key of
  // white space alone becomes empty and is then reported as not set.
  const auto trimmed = [](const Secret& s) { return Secret(util::trim(s.view())); };
  if (p.provider) config.provider = parse_provider(*p.provider);
  // Presence is what counts, not content: an absent key is kept, while an empty one that is given
  // overwrites the stored key and so clears it.
  if (p.apiKey) config.apiKey = trimmed(*p.apiKey);
  if (p.manageKey) config.manageKey = trimmed(*p.manageKey);
  if (p.proxyapiKey) config.proxyapiKey = trimmed(*p.proxyapiKey);
  if (p.model) config.model = *p.model;
  if (p.mode) config.mode = *p.mode;
  if (p.reasoning) config.reasoning = *p.reasoning;
  // No range is checked here; 0 is accepted and makes assistant.history return no prompts.
  if (p.historyLimit) config.historyLimit = *p.historyLimit;
}

}  // namespace quorl::engine::settings
