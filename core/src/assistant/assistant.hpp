#pragma once
// The terminal assistant's calls to outside services, as the remote-procedure-call
// methods make them: the provider chosen by the stored settings, the key it needs, the
// client built for this one call, and the reply's JSON form. The engine reads the
// settings (a signed-in user's), hands them over with the outside world's addresses and
// limits, and sends back what comes out.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "assistant/cli_assistant.hpp"
#include "assistant/openrouter.hpp"
#include "assistant/proxyapi.hpp"
#include "json/json.hpp"
#include "outside/http.hpp"
#include "records/accounts.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::assistant {

// Where the outside world is: the real addresses unless told otherwise (tests point them
// at stand-ins). The engine keeps one for the process.
struct Reach {
  openrouter::Endpoint openrouter;
  proxyapi::Endpoint proxyapi;
  // Root certificates as one PEM bundle; empty takes the built-in set.
  std::string anchors;
  // The environment the command-line tools are searched in; none: the program's own.
  std::optional<cli::Environment> cli_environment;
};

// Everything one call needs of the outside world; each call keeps its own copy for as
// long as it runs.
struct Outside {
  Reach reach;
  // gateway bounds a whole gateway request; cli_* the command-line tools.
  task::Limits limits;
  outside::Offload offload;
};

// The model a question goes to: the request's, trimmed, when not empty; else the stored
// one when not empty; else "anthropic/claude-opus-5".
std::string chosen_model(const std::optional<std::string>& asked, const std::string& stored);

// assistant.ask: {text, model}.
boost::asio::awaitable<Result<json::Value>> ask(model::AssistantConfig config, model::AssistantAsk params,
                                                Outside outside);
// assistant.check: null when the key is accepted.
boost::asio::awaitable<Result<json::Value>> check(model::AssistantConfig config, Outside outside);
// assistant.balance: {spent, left, granted, source, currency}.
boost::asio::awaitable<Result<json::Value>> balance(model::AssistantConfig config, Outside outside);
// assistant.models: [{id, name}, ...] in display order.
boost::asio::awaitable<Result<json::Value>> models(model::AssistantConfig config, Outside outside);
// assistant.detectCli: {claude: {installed, authed}, codex: {installed, authed}}.
boost::asio::awaitable<json::Value> detect_cli(Outside outside);

}  // namespace quorl::assistant
