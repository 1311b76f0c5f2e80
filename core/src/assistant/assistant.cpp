#include "assistant/assistant.hpp"

#include <utility>

#include "records/forms.hpp"
#include "util/text.hpp"

namespace quorl::assistant {

namespace {

constexpr std::string_view kDefaultModel = "anthropic/claude-opus-5";
constexpr std::string_view kNoOpenRouterKey = "Ключ OpenRouter не задан — добавьте его в настройках";
constexpr std::string_view kNoProxyApiKey = "Ключ ProxyAPI не задан — добавьте его в настройках";

using model::AssistantProvider;

outside::HttpOptions gateway_http(const Outside& o) {
  outside::HttpOptions http;
  http.limit = o.limits.gateway;
  http.anchors = o.reach.anchors;
  http.offload = o.offload;
  return http;
}

openrouter::Client open_router(Secret key, const Outside& o) {
  return {std::move(key), o.reach.openrouter, gateway_http(o)};
}
proxyapi::Client proxy_api(Secret key, const Outside& o) { return {std::move(key), o.reach.proxyapi, gateway_http(o)}; }

cli::Settings cli_settings(const Outside& o) { return {o.reach.cli_environment, o.limits}; }

template <class T>
Result<json::Value> as_reply(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return model::to_json(*r);
}

json::Value state_json(const cli::ToolState& s) {
  json::Object o;
  o["installed"] = s.installed;
  o["authed"] = s.authed;
  return o;
}

json::Value text_reply(std::string text, std::string model) {
  json::Object o;
  o["text"] = std::move(text);
  o["model"] = std::move(model);
  return o;
}

}  // namespace

std::string chosen_model(const std::optional<std::string>& asked, const std::string& stored) {
  if (asked) {
    const auto trimmed = util::trim(*asked);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (!stored.empty()) return stored;
  return std::string(kDefaultModel);
}

boost::asio::awaitable<Result<json::Value>> ask(model::AssistantConfig config, model::AssistantAsk params,
                                                Outside outside) {
  switch (config.provider) {
    case AssistantProvider::ClaudeCli:
    case AssistantProvider::CodexCli: {
      const std::string provider(model::text(config.provider));
      auto asking = cli::ask(provider, std::move(params.messages), cli_settings(outside));
      auto answer = co_await std::move(asking);
      QCO_CHECK(answer);
      co_return text_reply(std::move(*answer), provider);
    }
    case AssistantProvider::ProxyApi: {
      if (config.proxyapiKey.empty()) co_return fail(std::string(kNoProxyApiKey));
      std::string chosen = chosen_model(params.model, config.model);
      const auto client = proxy_api(std::move(config.proxyapiKey), outside);
      auto asking = client.complete(chosen, std::move(params.messages));
      auto answer = co_await std::move(asking);
      QCO_CHECK(answer);
      co_return text_reply(std::move(*answer), std::move(chosen));
    }
    case AssistantProvider::OpenRouter:
      break;
  }
  if (config.apiKey.empty()) co_return fail(std::string(kNoOpenRouterKey));
  std::string chosen = chosen_model(params.model, config.model);
  const bool reasoning = params.reasoning.value_or(config.reasoning);
  const auto client = open_router(std::move(config.apiKey), outside);
  auto asking = client.complete(chosen, std::move(params.messages), reasoning);
  auto answer = co_await std::move(asking);
  QCO_CHECK(answer);
  co_return text_reply(std::move(*answer), std::move(chosen));
}

boost::asio::awaitable<Result<json::Value>> check(model::AssistantConfig config, Outside outside) {
  Status checked;
  if (config.provider == AssistantProvider::ProxyApi) {
    if (config.proxyapiKey.empty()) co_return fail(std::string(kNoProxyApiKey));
    const auto client = proxy_api(std::move(config.proxyapiKey), outside);
    checked = co_await client.check();
  } else {
    if (config.apiKey.empty()) co_return fail(std::string(kNoOpenRouterKey));
    const auto client = open_router(std::move(config.apiKey), outside);
    checked = co_await client.check();
  }
  QCO_CHECK(checked);
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value>> balance(model::AssistantConfig config, Outside outside) {
  if (config.provider == AssistantProvider::ProxyApi) {
    if (config.proxyapiKey.empty()) co_return fail(std::string(kNoProxyApiKey));
    const auto client = proxy_api(std::move(config.proxyapiKey), outside);
    co_return as_reply(co_await client.balance());
  }
  if (!config.manageKey.empty()) {
    const auto client = open_router(std::move(config.manageKey), outside);
    co_return as_reply(co_await client.credits());
  }
  if (config.apiKey.empty()) co_return fail(std::string(kNoOpenRouterKey));
  const auto client = open_router(std::move(config.apiKey), outside);
  co_return as_reply(co_await client.key_info());
}

boost::asio::awaitable<Result<json::Value>> models(model::AssistantConfig config, Outside outside) {
  Result<std::vector<Model>> listed;
  if (config.provider == AssistantProvider::ProxyApi) {
    if (config.proxyapiKey.empty()) co_return fail(std::string(kNoProxyApiKey));
    const auto client = proxy_api(std::move(config.proxyapiKey), outside);
    listed = co_await client.models();
  } else {
    if (config.apiKey.empty()) co_return fail(std::string(kNoOpenRouterKey));
    const auto client = open_router(std::move(config.apiKey), outside);
    listed = co_await client.models();
  }
  QCO_CHECK(listed);
  json::Array rows;
  rows.reserve(listed->size());
  for (const auto& m : *listed) rows.push_back(model::to_json(m));
  co_return json::Value(std::move(rows));
}

boost::asio::awaitable<json::Value> detect_cli(Outside outside) {
  auto detecting = cli::detect(cli_settings(outside));
  const cli::Detected found = co_await std::move(detecting);
  json::Object o;
  o["claude"] = state_json(found.claude);
  o["codex"] = state_json(found.codex);
  co_return json::Value(std::move(o));
}

}  // namespace quorl::assistant
