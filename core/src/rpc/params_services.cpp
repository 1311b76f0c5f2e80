/*
 * Supplies the parameter tables for host-list exchange, the assistant and the ProxyLine key, and
 * applies a read assistant.save to the stored settings. In that path the table leaves each field
 * that was not given as none, and apply_assistant_save then writes just the fields that hold a
 * value. The provider stays plain text until then and is turned into its enum by parse_provider.
 */
#include "rpc/params_services.hpp"

#include "util/text.hpp"

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<ExchangeParse>& record_spec(std::type_identity<ExchangeParse>) {
  static const RecordSpec<ExchangeParse> spec{"ExchangeParse",
                                              {
                                                  optional("format", &ExchangeParse::format),
                                                  required("content", &ExchangeParse::content),
                                              }};
  return spec;
}

const RecordSpec<ExchangeExport>& record_spec(std::type_identity<ExchangeExport>) {
  // `format` must be given even though the struct has an initial value for it. A none `hostIds`
  // differs from an empty list: only the former asks for every host.
  static const RecordSpec<ExchangeExport> spec{"ExchangeExport",
                                               {
                                                   required("format", &ExchangeExport::format),
                                                   optional("hostIds", &ExchangeExport::hostIds),
                                                   with_default("includeSecrets", &ExchangeExport::includeSecrets, false),
                                               }};
  return spec;
}

const RecordSpec<ExchangeImport>& record_spec(std::type_identity<ExchangeImport>) {
  // The table checks the shape alone. Whether an index lies inside the batch, or occurs twice, is
  // not looked at here.
  static const RecordSpec<ExchangeImport> spec{"ExchangeImport",
                                               {
                                                   required("batchId", &ExchangeImport::batchId),
                                                   required("indexes", &ExchangeImport::indexes),
                                               }};
  return spec;
}

const RecordSpec<AssistantSave>& record_spec(std::type_identity<AssistantSave>) {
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

const RecordSpec<ProxyLineSave>& record_spec(std::type_identity<ProxyLineSave>) {
  static const RecordSpec<ProxyLineSave> spec{"ProxyLineSave", {required("apiKey", &ProxyLineSave::apiKey)}};
  return spec;
}

// The comparison is case-sensitive and does not trim, so "Codex-CLI" selects OpenRouter. There is
// no failure result, so a caller cannot tell a fallback from a deliberate choice.
model::AssistantProvider parse_provider(std::string_view text) {
  if (text == "proxy-api") return model::AssistantProvider::ProxyApi;
  if (text == "claude-cli") return model::AssistantProvider::ClaudeCli;
  if (text == "codex-cli") return model::AssistantProvider::CodexCli;
  return model::AssistantProvider::OpenRouter;
}

void apply_assistant_save(model::AssistantConfig& config, const AssistantSave& p) {
  // Trimming builds a new Secret, so the parameters stay untouched. A key of " abc " is stored as
  // "abc"; one of white space alone becomes empty and still replaces the stored key.
  const auto trimmed = [](const Secret& s) { return Secret(util::trim(s.view())); };
  // These tests ask whether a field was given, not what it holds: `reasoning` false and
  // `historyLimit` 0 are written like other values, and a field that is none keeps its stored
  // setting.
  if (p.provider) config.provider = parse_provider(*p.provider);
  if (p.apiKey) config.apiKey = trimmed(*p.apiKey);
  if (p.manageKey) config.manageKey = trimmed(*p.manageKey);
  if (p.proxyapiKey) config.proxyapiKey = trimmed(*p.proxyapiKey);
  if (p.model) config.model = *p.model;
  if (p.mode) config.mode = *p.mode;
  if (p.reasoning) config.reasoning = *p.reasoning;
  if (p.historyLimit) config.historyLimit = *p.historyLimit;
}

}  // namespace quorl::rpc
