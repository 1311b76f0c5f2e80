// The assistant's methods over /rpc of a real core server, against loopback stand-ins for
// both AI gateways and fake command-line tools: every reply and error as the page gets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "assistant/assistant.hpp"
#include "engine/channel.hpp"
#include "engine/core.hpp"
#include "engine/engine.hpp"
#include "fixtures/temp_dir.hpp"
#include "guard.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "stand_in.hpp"
#include "support/rpc_client.hpp"
#include "task/limits.hpp"

namespace quorl::assistant {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::StandIn;

constexpr const char* kToken = "assistant-test-token";

// One /rpc socket whose replies read as the page gets them: {"ok":true,"result":...} or
// {"error":{"code":..,"message":..},"ok":false}, written compactly with sorted keys.
class RpcSocket {
 public:
  explicit RpcSocket(std::uint16_t port) : socket_(port, std::string(kToken)) {}

  // Params that do not parse fail the test with their own text, and null is sent in their place.
  std::string call(std::string_view method, std::string_view params_json = "null") {
    auto params = json::parse(params_json);
    EXPECT_TRUE(params) << params_json;
    const test::Answer a = socket_.call(method, params ? *params : json::Value(nullptr));
    json::Object reply;
    reply["ok"] = a.ok;
    if (a.ok) {
      reply["result"] = a.result;
    } else {
      json::Object error;
      error["code"] = a.code;
      error["message"] = a.message;
      reply["error"] = std::move(error);
    }
    return json::write(reply);
  }

 private:
  test::RpcSocket socket_;
};

std::string ok(std::string_view result_json) { return std::string(R"({"ok":true,"result":)") + std::string(result_json) + "}"; }
// The message is pasted in without JSON escaping, so it must hold no double quote, backslash or
// newline. "error" comes before "ok" because the replies have sorted keys.
std::string refused(std::string_view message) {
  return std::string(R"({"error":{"code":"error","message":")") + std::string(message) + R"("},"ok":false})";
}

class AssistantRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tools_.path() / "bin");
    // The replies are untidy on purpose of the checks: the text has blanks around it, the models
    // are out of order and one lacks a name, and usage is above the credits. The last line answers
    // whatever path is left, which is where the balance of a plain key comes from.
    openrouter_.answer([](const testing::Recorded& r) {
      if (r.target == "/api/v1/chat/completions") return Answer{200, R"({"choices":[{"message":{"content":" ответ\n"}}]})"};
      if (r.target == "/api/v1/models") return Answer{200, R"({"data":[{"id":"b/beta","name":"beta"},{"id":"a/x"}]})"};
      if (r.target == "/api/v1/credits") return Answer{200, R"({"data":{"total_credits":10,"total_usage":12.5}})"};
      return Answer{200, R"({"data":{"usage":1.5,"limit":null}})"};
    });
    proxyapi_.answer([](const testing::Recorded& r) {
      if (r.target == "/proxyapi/balance") return Answer{200, R"({"balance":150.5})"};
      // With 401 here and 200 for chat, one key can ask successfully and still be refused by
      // assistant.check.
      if (r.target == "/v1/models") return Answer{401, R"({"error":"no"})"};
      return Answer{200, R"({"choices":[{"message":{"content":"рубли"}}]})"};
    });
    server_ = start(true);
    ASSERT_TRUE(server_);
    rpc_.emplace(server_->port());
  }

  // The client socket closes before its server stops. server_ is null when start() failed, and
  // TearDown still runs then.
  void TearDown() override {
    rpc_.reset();
    if (server_) server_->stop();
  }

  // A core server whose engine reaches the stand-ins and the fake tools, with the gateway
  // and answer limits shortened.
  std::unique_ptr<server::Server> start(bool local) {
    server::ServerConfig config;
    // Separate folders let a remote server run beside the fixture's local one without sharing
    // data.
    config.data_dir = data_.path() / (local ? "local" : "remote");
    config.token = Secret(std::string(kToken));
    config.local = local;
    config.ensure_user = local;
    config.threads = 2;
    Reach reach;
    reach.openrouter = {openrouter_.base("/api/v1"), "https://quorl.app", "Orvanel"};
    reach.proxyapi = {proxyapi_.base("/v1"), proxyapi_.base("/proxyapi/balance")};
    // The fake bin folder comes first, so its scripts win over tools of the same name in the
    // system folders; those stay on the list so that scripts can still find commands such as
    // sleep. The home folder is the temporary one.
    reach.cli_environment = cli::Environment{(tools_.path() / "bin").string() + ":/usr/bin:/bin", tools_.path()};
    task::Limits limits;
    // Short enough to keep the timeout tests quick: the late gateway reply takes 5 s and the
    // hanging tool 3 s, both well past these.
    limits.gateway = 2s;
    limits.cli_answer = 500ms;
    // Copied out because config is moved into serve(), while the callback still needs the folder.
    const auto dir = config.data_dir;
    // Captures by value, so the callback has its own dir, limits and reach and does not depend on
    // this function's locals. A failed Core::open returns its error through QTRY.
    auto started = server::serve(std::move(config), [=](boost::asio::io_context& io, std::shared_ptr<server::Guard> guard)
                                                        -> Result<std::shared_ptr<engine::Engine>> {
      auto core = QTRY(engine::Core::open(dir, local, local));
      core->set_login_guard(std::move(guard));
      // Limits and addresses are put into the core before make_engine takes it over.
      core->set_limits(limits);
      core->part<Reach>() = reach;
      return engine::make_engine(std::move(core), io);
    });
    EXPECT_TRUE(started) << started.error().text();
    return started ? std::make_unique<server::Server>(std::move(*started)) : nullptr;
  }

  // Writes a shell script that branches on its first argument: --version succeeds, auth or login
  // runs `login`, and anything else runs `answer`. Both are pasted in as shell code. Calling it
  // again with the same name replaces the script, which is how a test changes a tool's behaviour
  // midway.
  void fake_tool(const std::string& name, const std::string& answer, const std::string& login = "exit 0") {
    const auto path = tools_.path() / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\ncase \"$1\" in\n  --version) exit 0 ;;\n  auth|login) " << login
                        << " ;;\n  *) " << answer << " ;;\nesac\n";
    ::chmod(path.c_str(), 0755);
  }

  RpcSocket& rpc() { return *rpc_; }

  StandIn openrouter_;
  StandIn proxyapi_;
  fixtures::TempDir tools_{"quorl-rpc-tools"};
  fixtures::TempDir data_{"quorl-rpc-data"};
  std::unique_ptr<server::Server> server_;
  std::optional<RpcSocket> rpc_;
};

constexpr const char* kAsk = R"({"messages":[{"role":"user","content":"как дела?"}]})";

TEST_F(AssistantRpc, OpenRouter) {
  const std::string no_key = refused("Ключ OpenRouter не задан — добавьте его в настройках");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), no_key);
  EXPECT_EQ(rpc().call("assistant.check"), no_key);
  EXPECT_EQ(rpc().call("assistant.balance"), no_key);
  EXPECT_EQ(rpc().call("assistant.models"), no_key);
  // The missing key is noticed before anything is sent, for all four methods.
  EXPECT_TRUE(openrouter_.requests().empty());

  // The blanks and newline around the key are trimmed: the header below reads "Bearer or-key". No
  // model is saved, so the reply names the default one, and the saved reasoning flag shows up in
  // the body.
  rpc().call("assistant.save", R"({"apiKey":"  or-key \n","reasoning":true})");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), ok(R"({"model":"anthropic/claude-opus-5","text":"ответ"})"));
  const std::string body =
      R"({"messages":[{"content":"как дела?","role":"user"}],"model":"anthropic/claude-opus-5","reasoning":{"enabled":true}})";
  // Content-Length counts bytes, not letters: "как дела?" is 9 characters but 16 bytes in UTF-8,
  // which is what body.size() sees.
  EXPECT_EQ(testing::golden(openrouter_.requests().back()),
            "POST /api/v1/chat/completions\nHost: 127.0.0.1:{port}\nAuthorization: Bearer or-key\n"
            "Accept: application/json\nHTTP-Referer: https://quorl.app\nX-Title: Orvanel\n"
            "Content-Type: application/json\nContent-Length: " +
                std::to_string(body.size()) + "\n\n" + body);
  // A message may also be a [role, content] pair. The model in the call is trimmed and beats the
  // default, and reasoning false overrides the saved true by leaving the field out of the body.
  EXPECT_EQ(rpc().call("assistant.ask", R"({"messages":[["user","hi"]],"model":" x/y ","reasoning":false})"),
            ok(R"({"model":"x/y","text":"ответ"})"));
  EXPECT_EQ(openrouter_.requests().back().body, R"({"messages":[{"content":"hi","role":"user"}],"model":"x/y"})");

  // The list comes back sorted by id, and a model without a name takes its id as the name.
  EXPECT_EQ(rpc().call("assistant.models"), ok(R"([{"id":"a/x","name":"a/x"},{"id":"b/beta","name":"beta"}])"));
  EXPECT_EQ(rpc().call("assistant.check"), ok("null"));
  EXPECT_EQ(rpc().call("assistant.balance"),
            ok(R"({"currency":"usd","granted":null,"left":null,"source":"key","spent":1.5})"));
  // A management key switches the balance from the key's own usage to the account's credits: 10
  // granted minus 12.5 spent leaves -2.5, which is reported as negative and not raised to zero.
  rpc().call("assistant.save", R"({"manageKey":"manage-key"})");
  EXPECT_EQ(rpc().call("assistant.balance"),
            ok(R"({"currency":"usd","granted":10.0,"left":-2.5,"source":"credits","spent":12.5})"));
  // Index 1 is Authorization, since Host comes first, as the golden text above shows.
  EXPECT_EQ(openrouter_.requests().back().headers.at(1).second, "Bearer manage-key");
}

TEST_F(AssistantRpc, GatewayFailuresReachThePageUnchanged) {
  rpc().call("assistant.save", R"({"apiKey":"or-key"})");
  openrouter_.answer(Answer{402, R"({"error":"pay"})"});
  EXPECT_EQ(rpc().call("assistant.check"), refused("На ключе кончились деньги — пополните счёт OpenRouter"));
  openrouter_.answer(Answer{500, "  упало  "});
  EXPECT_EQ(rpc().call("assistant.models"), refused("OpenRouter ответил 500: упало"));
  // The parser stops at the closing quote of the second "data": the first pair and its comma fill
  // columns 2 to 11, and the repeated name fills 12 to 17.
  openrouter_.answer(Answer{200, R"({"data":[],"data":[]})"});
  EXPECT_EQ(rpc().call("assistant.models"),
            refused("OpenRouter ответил непонятным: duplicate field `data` at line 1 column 17"));
  Answer slow{200, "{}"};
  slow.delay = 5s;
  openrouter_.answer(slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rpc().call("assistant.models"), refused("OpenRouter недоступен: время ожидания истекло"));
  // Between the 2 s gateway limit and the 5 s delay, so passing means the limit ended the wait and
  // not the late reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // Trimming does not remove a newline inside the key. Such a value cannot go into a header, so
  // the call is refused with nothing sent.
  rpc().call("assistant.save", R"({"apiKey":"bad\nkey"})");
  const auto before = openrouter_.requests().size();
  EXPECT_EQ(rpc().call("assistant.check"), refused("OpenRouter недоступен: в заголовке Authorization недопустимый символ"));
  EXPECT_EQ(openrouter_.requests().size(), before);
}

TEST_F(AssistantRpc, UnreadableMessagesAreRefusedBeforeAnyRequest) {
  // With a key in place, the refusals below come from the messages and not from a missing key.
  rpc().call("assistant.save", R"({"apiKey":"or-key"})");
  EXPECT_EQ(rpc().call("assistant.ask", R"({"messages":[{"role":"user"}]})"),
            refused("неверные параметры: missing field `content`"));
  // One bad element refuses the whole list, even though the first message is fine.
  EXPECT_EQ(rpc().call("assistant.ask", R"({"messages":[{"role":"user","content":"a"},7]})"),
            refused("неверные параметры: invalid type: integer `7`, expected struct Message"));
  EXPECT_TRUE(openrouter_.requests().empty());
}

TEST_F(AssistantRpc, ProxyApi) {
  // The OpenRouter key is saved too, to show that it does not stand in for the missing ProxyAPI
  // one.
  rpc().call("assistant.save", R"({"provider":"proxy-api","apiKey":"or-key","model":"stored/m"})");
  const std::string no_key = refused("Ключ ProxyAPI не задан — добавьте его в настройках");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), no_key);
  EXPECT_EQ(rpc().call("assistant.balance"), no_key);
  // A save changes just the fields it names: the provider and model from the first save still
  // apply in the next call.
  rpc().call("assistant.save", R"({"proxyapiKey":"pa-key"})");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), ok(R"({"model":"stored/m","text":"рубли"})"));
  EXPECT_EQ(proxyapi_.requests().back().body, R"({"messages":[{"content":"как дела?","role":"user"}],"model":"stored/m"})");
  EXPECT_EQ(rpc().call("assistant.balance"),
            ok(R"({"currency":"rub","granted":null,"left":150.5,"source":"key","spent":0.0})"));
  // The fixture answers 401 for /v1/models alone, so this refusal shows that check asks for the
  // model list.
  EXPECT_EQ(rpc().call("assistant.check"), refused("ProxyAPI не признал ключ: он неверный или отозван"));
  EXPECT_TRUE(openrouter_.requests().empty());
}

TEST_F(AssistantRpc, CommandLineTools) {
  EXPECT_EQ(rpc().call("assistant.detectCli"),
            ok(R"({"claude":{"authed":false,"installed":false},"codex":{"authed":false,"installed":false}})"));
  // A successful tool's stderr is left out of the answer: "warning" does not appear in the reply
  // below.
  fake_tool("claude", "echo 'warning' >&2; echo 'ответ claude'");
  // The login branch exits 1, so codex counts as installed but not authorised.
  fake_tool("codex", "echo 'ответ codex'", "exit 1");
  EXPECT_EQ(rpc().call("assistant.detectCli"),
            ok(R"({"claude":{"authed":true,"installed":true},"codex":{"authed":false,"installed":true}})"));

  rpc().call("assistant.save", R"({"provider":"claude-cli","apiKey":"or-key"})");
  // The requested model x/y is not used by a command-line provider; the reply gives the provider's
  // name as the model.
  EXPECT_EQ(rpc().call("assistant.ask", R"({"messages":[{"role":"user","content":"df?"}],"model":"x/y"})"),
            ok(R"({"model":"claude-cli","text":"ответ claude"})"));
  // check, balance and models of a command-line provider use the OpenRouter key.
  EXPECT_EQ(rpc().call("assistant.check"), ok("null"));

  rpc().call("assistant.save", R"({"provider":"codex-cli"})");
  // The failed login check wins over the script's answer branch, which would have printed a good
  // reply.
  EXPECT_EQ(rpc().call("assistant.ask", kAsk),
            refused("codex не авторизован. Откройте терминал на этом компьютере, выполните `codex login` и попробуйте снова."));

  rpc().call("assistant.save", R"({"provider":"claude-cli"})");
  // 500 characters of stderr are cut to 300 plus an ellipsis in the message.
  fake_tool("claude", "printf '" + std::string(500, 'e') + "' >&2; exit 1");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), refused("claude завершился с ошибкой: " + std::string(300, 'e') + "…"));
  // exec turns the shell itself into sleep, so ending that one process leaves no sleeping child
  // behind.
  fake_tool("claude", "exec sleep 3");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), refused("claude не ответил за отведённое время"));
  // Exit status 0 is not enough: an answer that is blank after trimming is an error too.
  fake_tool("claude", "echo '   '");
  EXPECT_EQ(rpc().call("assistant.ask", kAsk), refused("claude ответил пустотой — попробуйте ещё раз"));
}

TEST_F(AssistantRpc, OnlyDetectCliAnswersWithoutAUser) {
  auto remote = start(false);
  ASSERT_TRUE(remote);
  RpcSocket anonymous(remote->port());
  // ask gets valid params, so its refusal is about the missing user and not about the messages.
  for (const char* method : {"assistant.ask", "assistant.check", "assistant.balance", "assistant.models"})
    EXPECT_EQ(anonymous.call(method, method == std::string("assistant.ask") ? kAsk : "null"), refused("Нужно войти")) << method;
  EXPECT_EQ(anonymous.call("assistant.detectCli"),
            ok(R"({"claude":{"authed":false,"installed":false},"codex":{"authed":false,"installed":false}})"));
  // TearDown stops just the fixture's own server.
  remote->stop();
}

}  // namespace
}  // namespace quorl::assistant
