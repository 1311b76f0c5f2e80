// The assistant's calls as the methods make them: which provider and key each stored
// setting leads to, which model and reasoning switch a question goes with, and the reply
// forms, against the loopback stand-ins and fake command-line tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assistant/assistant.hpp"
#include "fixtures/temp_dir.hpp"
#include "loop.hpp"
#include "stand_in.hpp"

namespace quorl::assistant {
namespace {

using testing::Answer;
using testing::Loop;
using testing::StandIn;
using model::AssistantProvider;

struct World {
  Loop loop;
  StandIn openrouter;
  StandIn proxyapi;
  fixtures::TempDir tools{"quorl-assistant"};

  // The two default replies differ in their text, so a reply alone shows which gateway answered.
  // The bin directory starts with no tools in it; a test that needs claude calls fake_claude
  // first.
  World() {
    std::filesystem::create_directories(tools.path() / "bin");
    openrouter.answer(Answer{200, R"({"choices":[{"message":{"content":"от OpenRouter"}}]})"});
    proxyapi.answer(Answer{200, R"({"choices":[{"message":{"content":"от ProxyAPI"}}]})"});
  }

  Outside outside() {
    Outside o;
    o.reach.openrouter = {openrouter.base("/api/v1"), "https://quorl.app", "Orvanel"};
    o.reach.proxyapi = {proxyapi.base("/v1"), proxyapi.base("/proxyapi/balance")};
    // The temporary bin comes first in the search list, so the fake claude is found ahead of an
    // installed one; the system directories stay in for the commands a script may need.
    o.reach.cli_environment = cli::Environment{(tools.path() / "bin").string() + ":/usr/bin:/bin", tools.path()};
    o.offload = loop.offload();
    return o;
  }

  // The argument is a shell command, not the answer text: "echo x" makes the tool print x. The
  // command runs only when the first argument is -p; any other invocation prints nothing, and both
  // end with status 0.
  void fake_claude(const std::string& answer) {
    const auto path = tools.path() / "bin/claude";
    // The stream is a temporary, closed at the end of this statement, so the script is fully
    // written before its mode changes and before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n[ \"$1\" = -p ] && " << answer << "\nexit 0\n";
    ::chmod(path.c_str(), 0755);
  }
};

// Keys go in the order OpenRouter API, OpenRouter management, ProxyAPI, and one left out is stored
// as an empty Secret. Model and reasoning keep the config's defaults until a test sets them.
model::AssistantConfig settings(AssistantProvider provider, std::string api = "", std::string manage = "",
                                std::string proxy = "") {
  model::AssistantConfig c;
  c.provider = provider;
  c.apiKey = Secret(api);
  c.manageKey = Secret(manage);
  c.proxyapiKey = Secret(proxy);
  return c;
}

// An argument left out stays nullopt, which leaves the choice to the stored settings. The message
// is the same each time, so only the model and reasoning vary between request bodies.
model::AssistantAsk question(std::optional<std::string> model = std::nullopt, std::optional<bool> reasoning = std::nullopt) {
  model::AssistantAsk a;
  a.messages = {{"user", "привет"}};
  a.model = std::move(model);
  a.reasoning = reasoning;
  return a;
}

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the error's text.
std::string text_of(const Result<json::Value>& r) { return r ? json::write(*r) : "error: " + r.error().text(); }

// The model and reasoning that reached the gateway with the last request.
std::string sent_body(const StandIn& s) {
  auto seen = s.requests();
  // Calling back() on an empty list is undefined, so an unreached gateway yields a marker that
  // matches no expected tail.
  return seen.empty() ? std::string("(nothing)") : seen.back().body;
}

// The request's model wins once trimmed, then the stored one, then the default: with "s/m" stored,
// "  r/m \n" gives r/m and a blank gives s/m. The request's reasoning likewise overrides the
// stored switch in both directions, while ProxyAPI gets no reasoning field even when both ask for
// it.
TEST(AssistantAsk, ModelAndReasoningOfEachProvider) {
  struct Case {
    std::string name;
    AssistantProvider provider;
    std::string stored_model;
    bool stored_reasoning;
    std::optional<std::string> asked;
    std::optional<bool> reasoning;
    std::string reply;
    std::string body_tail;  // what the gateway got after the messages
  } cases[] = {
      {"openrouter, default model", AssistantProvider::OpenRouter, "", false, std::nullopt, std::nullopt,
       R"({"model":"anthropic/claude-opus-5","text":"от OpenRouter"})", R"("model":"anthropic/claude-opus-5"})"},
      {"openrouter, stored model and reasoning", AssistantProvider::OpenRouter, "s/m", true, std::nullopt,
       std::nullopt, R"({"model":"s/m","text":"от OpenRouter"})", R"("model":"s/m","reasoning":{"enabled":true}})"},
      {"openrouter, the request's model trimmed and reasoning off", AssistantProvider::OpenRouter, "s/m", true,
       "  r/m \n", false, R"({"model":"r/m","text":"от OpenRouter"})", R"("model":"r/m"})"},
      {"openrouter, a blank request model gives the stored one", AssistantProvider::OpenRouter, "s/m", false, "   ",
       true, R"({"model":"s/m","text":"от OpenRouter"})", R"("model":"s/m","reasoning":{"enabled":true}})"},
      {"proxyapi, default model, never reasoning", AssistantProvider::ProxyApi, "", true, std::nullopt, true,
       R"({"model":"anthropic/claude-opus-5","text":"от ProxyAPI"})", R"("model":"anthropic/claude-opus-5"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Both keys are set and differ, so the bearer value checked below proves which one was picked.
    auto config = settings(c.provider, "or-key", "", "pa-key");
    config.model = c.stored_model;
    config.reasoning = c.stored_reasoning;
    auto r = w.loop.run(ask(config, question(c.asked, c.reasoning), w.outside()));
    EXPECT_EQ(text_of(r), c.reply);
    const StandIn& gateway = c.provider == AssistantProvider::ProxyApi ? w.proxyapi : w.openrouter;
    // The tail includes the closing brace, so it also proves absence: a body ending in
    // "model":"r/m"} has no reasoning after the model. This relies on the model and reasoning
    // being written last, in that order.
    EXPECT_TRUE(sent_body(gateway).ends_with(c.body_tail)) << sent_body(gateway);
    // The key is read by position, as the second recorded header, so a change in the order of sent
    // headers breaks this check. Using at() makes a missing request or header throw instead of
    // reading out of bounds.
    EXPECT_EQ(gateway.requests().at(0).headers.at(1).second,
              c.provider == AssistantProvider::ProxyApi ? "Bearer pa-key" : "Bearer or-key");
  }
}

// Both the stored and the requested model are ignored here. The OpenRouter key is present, so the
// empty request list shows that the gateway was not used although it could have been. The newline
// echo adds does not reach the reply.
TEST(AssistantAsk, CommandLineToolsNameThemselvesAsTheModel) {
  World w;
  w.fake_claude("echo 'от claude'");
  auto config = settings(AssistantProvider::ClaudeCli, "or-key");
  config.model = "s/m";
  auto r = w.loop.run(ask(config, question("r/m", true), w.outside()));
  EXPECT_EQ(text_of(r), R"({"model":"claude-cli","text":"от claude"})");
  EXPECT_TRUE(w.openrouter.requests().empty());
}

// Most cases fill in a key that does not fit the call, to show that none is borrowed: a management
// key does not serve ask, check or models, and an OpenRouter key does not serve ProxyAPI.
// Command-line providers need the OpenRouter key for check and balance.
TEST(AssistantCalls, MissingKeysStopBeforeAnyRequest) {
  World w;
  const std::string no_or = "error: Ключ OpenRouter не задан — добавьте его в настройках";
  const std::string no_pa = "error: Ключ ProxyAPI не задан — добавьте его в настройках";
  auto openrouter_only_manage = settings(AssistantProvider::OpenRouter, "", "manage");
  EXPECT_EQ(text_of(w.loop.run(ask(settings(AssistantProvider::OpenRouter, "", "manage", "pa"), question(), w.outside()))),
            no_or);
  EXPECT_EQ(text_of(w.loop.run(ask(settings(AssistantProvider::ProxyApi, "or"), question(), w.outside()))), no_pa);
  EXPECT_EQ(text_of(w.loop.run(check(openrouter_only_manage, w.outside()))), no_or);
  EXPECT_EQ(text_of(w.loop.run(check(settings(AssistantProvider::CodexCli), w.outside()))), no_or);
  EXPECT_EQ(text_of(w.loop.run(check(settings(AssistantProvider::ProxyApi, "or"), w.outside()))), no_pa);
  EXPECT_EQ(text_of(w.loop.run(models(openrouter_only_manage, w.outside()))), no_or);
  EXPECT_EQ(text_of(w.loop.run(models(settings(AssistantProvider::ProxyApi, "or"), w.outside()))), no_pa);
  EXPECT_EQ(text_of(w.loop.run(balance(settings(AssistantProvider::ClaudeCli), w.outside()))), no_or);
  EXPECT_EQ(text_of(w.loop.run(balance(settings(AssistantProvider::ProxyApi, "or", "m"), w.outside()))), no_pa);
  // All the calls above share one World, so these two checks cover every one of them.
  EXPECT_TRUE(w.openrouter.requests().empty());
  EXPECT_TRUE(w.proxyapi.requests().empty());
}

// The sparse replies also pin the defaults. An empty data object gives zeros for credits but null
// granted and left for a key, and a ProxyAPI balance of 7 becomes left 7.0. A model without a name
// takes its id, and a is listed before b though it arrives second.
TEST(AssistantCalls, WhichGatewayAndKeyEachCallUses) {
  struct Case {
    std::string name;
    // Takes the World as a parameter because the loop below creates a new one for each case, after
    // this table is built.
    std::function<Result<json::Value>(World&)> call;
    std::string reply;
    bool proxyapi;
    std::string request;  // "METHOD target key"
  } cases[] = {
      {"balance with both OpenRouter keys asks for the credits",
       [](World& w) { return w.loop.run(balance(settings(AssistantProvider::OpenRouter, "api", "manage"), w.outside())); },
       R"({"currency":"usd","granted":0.0,"left":0.0,"source":"credits","spent":0.0})", false,
       "GET /api/v1/credits Bearer manage"},
      {"balance with an API key alone asks for the key's figures",
       [](World& w) { return w.loop.run(balance(settings(AssistantProvider::CodexCli, "api"), w.outside())); },
       R"({"currency":"usd","granted":null,"left":null,"source":"key","spent":0.0})", false,
       "GET /api/v1/key Bearer api"},
      {"balance of ProxyAPI",
       [](World& w) { return w.loop.run(balance(settings(AssistantProvider::ProxyApi, "api", "m", "pa"), w.outside())); },
       R"({"currency":"rub","granted":null,"left":7.0,"source":"key","spent":0.0})", true,
       "GET /proxyapi/balance Bearer pa"},
      {"check of a command-line provider uses OpenRouter",
       [](World& w) { return w.loop.run(check(settings(AssistantProvider::ClaudeCli, "api"), w.outside())); }, "null",
       false, "GET /api/v1/key Bearer api"},
      {"check of ProxyAPI lists its models",
       [](World& w) { return w.loop.run(check(settings(AssistantProvider::ProxyApi, "api", "", "pa"), w.outside())); },
       "null", true, "GET /v1/models Bearer pa"},
      {"models of a command-line provider come from OpenRouter",
       [](World& w) { return w.loop.run(models(settings(AssistantProvider::CodexCli, "api"), w.outside())); },
       R"([{"id":"a","name":"A"},{"id":"b","name":"b"}])", false, "GET /api/v1/models Bearer api"},
      {"models of ProxyAPI",
       [](World& w) { return w.loop.run(models(settings(AssistantProvider::ProxyApi, "", "", "pa"), w.outside())); },
       R"([{"id":"a","name":"A"},{"id":"b","name":"b"}])", true, "GET /v1/models Bearer pa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Replaces the chat reply set by the constructor. The choice goes by the end of the target, so
    // one handler serves the model list as well as the key and credits calls.
    w.openrouter.answer([](const testing::Recorded& r) {
      if (r.target.ends_with("/models")) return Answer{200, R"({"data":[{"id":"b"},{"id":"a","name":"A"}]})"};
      return Answer{200, R"({"data":{}})"};
    });
    w.proxyapi.answer([](const testing::Recorded& r) {
      if (r.target.ends_with("/models")) return Answer{200, R"({"data":[{"id":"b"},{"id":"a","name":"A"}]})"};
      return Answer{200, R"({"balance":7})"};
    });
    EXPECT_EQ(text_of(c.call(w)), c.reply);
    const auto seen = (c.proxyapi ? w.proxyapi : w.openrouter).requests();
    // Must be an ASSERT, since seen[0] is read next; a failure ends the whole test, so later cases
    // do not run.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target + " " + seen[0].headers.at(1).second, c.request);
    // The other gateway must stay silent, which rules out a call that tries both.
    EXPECT_TRUE((c.proxyapi ? w.openrouter : w.proxyapi).requests().empty());
  }
}

TEST(AssistantDetect, BothToolsInTheReply) {
  World w;
  w.fake_claude("echo x");
  auto r = w.loop.run(detect_cli(w.outside()));
  // detect_cli gives a plain value with no error branch, so it is written directly instead of
  // through text_of. No codex is created in the temporary bin, so both its flags are expected
  // false.
  EXPECT_EQ(json::write(r), R"({"claude":{"authed":true,"installed":true},"codex":{"authed":false,"installed":false}})");
}

}  // namespace
}  // namespace quorl::assistant
