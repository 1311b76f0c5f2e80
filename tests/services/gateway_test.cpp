// The two AI gateway clients against a loopback stand-in: the exact requests they send,
// how they read answers (strictly), the statuses they treat specially, and the frame's
// faults: a slow answer, a body cut short, a key with a line break, a refused certificate,
// a redirect, a cancelled call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "assistant/openrouter.hpp"
#include "assistant/proxyapi.hpp"
#include "fixtures/scripted_peer.hpp"
#include "loop.hpp"
#include "records/forms.hpp"
#include "stand_in.hpp"

namespace quorl::assistant {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Loop;
using testing::StandIn;

constexpr std::string_view kKey = "sk-or-test-key";

// The golden bodies below spell out these two messages, so a change here must be repeated there.
// The Cyrillic text makes the byte count differ from the character count.
std::vector<Message> chat() { return {{"system", "Ты помощник"}, {"user", "как дела?"}}; }

// The second and third settings are what the golden head shows as HTTP-Referer and X-Title. The
// limit bounds the call; the tests of slow answers pass a short one, the others leave it long
// enough not to matter.
openrouter::Client open_router(const StandIn& s, Loop& loop, std::string_view key = kKey,
                               std::chrono::milliseconds limit = 20s) {
  return openrouter::Client(Secret(key), {s.base("/api/v1"), "https://quorl.app", "Orvanel"}, loop.http(limit));
}

// The balance has a full address of its own and is not found under the /v1 base.
proxyapi::Client proxy_api(const StandIn& s, Loop& loop) {
  return proxyapi::Client(Secret(kKey), {s.base("/v1"), s.base("/proxyapi/balance")}, loop.http());
}

// Success turns into a placeholder that equals none of the expected messages, so a call that
// should have failed is reported as a plain text mismatch.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().text();
}

// ---- the requests, byte for byte -----------------------------------------------------------

struct RequestCase {
  std::string name;
  std::string reply;  // a 200 body the operation accepts
  // Makes the call on the given loop and server and tells whether it succeeded. The result types
  // differ between operations; reducing them to a bool lets one table hold them all.
  std::function<bool(Loop&, const StandIn&)> call;
  // The complete request as text, head and body, with {port} where the changing port was.
  std::string golden;
};

// The order of these lines is part of the comparison. The content headers of a POST come after
// them.
const char* const kOpenRouterHead =
    "Host: 127.0.0.1:{port}\n"
    "Authorization: Bearer sk-or-test-key\n"
    "Accept: application/json\n"
    "HTTP-Referer: https://quorl.app\n"
    "X-Title: Orvanel\n";
// The same head without the two lines that name the calling program.
const char* const kProxyApiHead =
    "Host: 127.0.0.1:{port}\n"
    "Authorization: Bearer sk-or-test-key\n"
    "Accept: application/json\n";
// The smallest reply that complete() accepts: one choice with text in it.
const char* const kChat = R"({"choices":[{"message":{"content":"ok"}}]})";
// The keys are in alphabetical order at both levels, content before role and messages before
// model, and the text is compared byte for byte.
const char* const kChatBody =
    R"({"messages":[{"content":"Ты помощник","role":"system"},{"content":"как дела?","role":"user"}],"model":"m/x"})";

std::vector<RequestCase> request_cases() {
  // Content-Length counts bytes. In UTF-8 a Cyrillic letter takes two, so the 11 characters of the
  // system message are 21 bytes; taking the size from the literal avoids a count made by hand.
  const std::string chat_len = std::to_string(std::string_view(kChatBody).size());
  // With reasoning on, one more key follows the model. With it off the key is absent, not sent as
  // false, so that body equals the one for ProxyAPI.
  const std::string reasoning_body =
      R"({"messages":[{"content":"Ты помощник","role":"system"},{"content":"как дела?","role":"user"}],"model":"m/x","reasoning":{"enabled":true}})";
  // The check and the key figures of OpenRouter are the same request, and ProxyAPI's check is its
  // list of models. The replies are the least each operation accepts; most of them are empty
  // objects.
  return {
      {"openrouter chat, reasoning off", kChat,
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).complete("m/x", chat(), false)).has_value(); },
       std::string("POST /api/v1/chat/completions\n") + kOpenRouterHead +
           "Content-Type: application/json\nContent-Length: " + chat_len + "\n\n" + kChatBody},
      {"openrouter chat, reasoning on", kChat,
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).complete("m/x", chat(), true)).has_value(); },
       std::string("POST /api/v1/chat/completions\n") + kOpenRouterHead +
           "Content-Type: application/json\nContent-Length: " + std::to_string(reasoning_body.size()) + "\n\n" +
           reasoning_body},
      {"openrouter models", "{}",
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).models()).has_value(); },
       std::string("GET /api/v1/models\n") + kOpenRouterHead + "\n"},
      {"openrouter check", R"({"data":{}})",
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).check()).has_value(); },
       std::string("GET /api/v1/key\n") + kOpenRouterHead + "\n"},
      {"openrouter key figures", R"({"data":{}})",
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).key_info()).has_value(); },
       std::string("GET /api/v1/key\n") + kOpenRouterHead + "\n"},
      {"openrouter credits", R"({"data":{}})",
       [](Loop& l, const StandIn& s) { return l.run(open_router(s, l).credits()).has_value(); },
       std::string("GET /api/v1/credits\n") + kOpenRouterHead + "\n"},
      {"proxyapi chat never sends reasoning", kChat,
       [](Loop& l, const StandIn& s) { return l.run(proxy_api(s, l).complete("m/x", chat())).has_value(); },
       std::string("POST /v1/chat/completions\n") + kProxyApiHead +
           "Content-Type: application/json\nContent-Length: " + chat_len + "\n\n" + kChatBody},
      {"proxyapi models", "{}", [](Loop& l, const StandIn& s) { return l.run(proxy_api(s, l).models()).has_value(); },
       std::string("GET /v1/models\n") + kProxyApiHead + "\n"},
      {"proxyapi check asks for the models", "{}",
       [](Loop& l, const StandIn& s) { return l.run(proxy_api(s, l).check()).has_value(); },
       std::string("GET /v1/models\n") + kProxyApiHead + "\n"},
      {"proxyapi balance", R"({"balance":1})",
       [](Loop& l, const StandIn& s) { return l.run(proxy_api(s, l).balance()).has_value(); },
       std::string("GET /proxyapi/balance\n") + kProxyApiHead + "\n"},
  };
}

// Each case gets its own loop and server, so the one recorded request can only come from the call
// under test.
TEST(GatewayRequests, AreSentExactlyAsGolden) {
  for (const auto& c : request_cases()) {
    SCOPED_TRACE(c.name);
    Loop loop;
    StandIn server;
    server.answer(Answer{200, c.reply});
    // The reply must be accepted too: a correct request followed by a failed reading is still a
    // failure.
    EXPECT_TRUE(c.call(loop, server));
    auto seen = server.requests();
    // Exactly one request: the call neither repeats itself nor asks for anything beforehand. It is
    // fatal because the next line takes the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(testing::golden(seen[0]), c.golden);
  }
}

// ---- what the answers become ----------------------------------------------------------------

TEST(OpenRouterChat, TakesTheFirstChoiceTrimmed) {
  // Only the first choice counts: when its content is null, the text of the second is not used
  // instead. Blank text, an empty list and a 200 with an error object and no choices all end in
  // the same empty-answer message. In the readable cases the spaces and line breaks around the
  // text are removed.
  struct Case {
    std::string body;
    std::string answer;  // empty: the empty-answer message
  } cases[] = {
      {R"({"choices":[{"message":{"content":"  слово\n"}}]})", "слово"},
      {R"({"choices":[{"message":{"content":" \t\n "}}]})", ""},
      {R"({"choices":[{"message":{"content":null}},{"message":{"content":"второй"}}]})", ""},
      {R"({"choices":[]})", ""},
      {R"({"error":{"message":"quota","code":500}})", ""},
      {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"да"}}],"usage":{}})", "да"},
  };
  // One loop and one server serve all the cases; each turn sets a new reply before its call.
  Loop loop;
  StandIn server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.answer(Answer{200, c.body});
    auto r = loop.run(open_router(server, loop).complete("m", chat(), false));
    if (c.answer.empty()) {
      EXPECT_EQ(error_of(r), "Модель ответила пустотой — попробуйте ещё раз");
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.answer);
    }
  }
}

// Reduces the models to id and name, in the order given, so that a single comparison checks both
// the contents and the sorting.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Model>& models) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : models) out.emplace_back(m.id, m.name);
  return out;
}

// The list is sorted by name, not by id: e comes first because its name is empty. A null name is
// replaced by the id, so z/no-name sorts under that text, while an empty name stays empty. The two
// alphas, and the two Cyrillic names, stay in the order they came in.
TEST(GatewayModels, NamesAndOrder) {
  Loop loop;
  StandIn server;
  server.answer(Answer{200, R"({"data":[{"id":"b","name":"beta"},{"id":"A","name":"Alpha"},{"id":"a","name":"alpha"},
      {"id":"z/no-name","name":null},{"id":"e","name":""},{"id":"Я","name":"Яблоко"},{"id":"я2","name":"яблоко"}]})"});
  const std::vector<std::pair<std::string, std::string>> expected{
      {"e", ""}, {"A", "Alpha"}, {"a", "alpha"}, {"b", "beta"}, {"z/no-name", "z/no-name"}, {"Я", "Яблоко"},
      {"я2", "яблоко"}};
  auto a = loop.run(open_router(server, loop).models());
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(pairs(*a), expected);
  // The reply set above is still in place, so both clients read the same body and must give the
  // same list.
  auto b = loop.run(proxy_api(server, loop).models());
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(pairs(*b), expected);

  // A body without data is an empty list, not an error.
  server.answer(Answer{200, "{}"});
  auto none = loop.run(open_router(server, loop).models());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(GatewayBalance, FiguresOfEachSource) {
  Loop loop;
  StandIn server;
  // Comparing the JSON text checks every field at once, including which are null and that whole
  // numbers come out as 10.0.
  auto json_of = [](const Balance& b) { return json::write(model::to_json(b)); };

  // Credits have no remainder of their own: it is 10 - 12.5 = -2.5, and a debt stays negative
  // instead of being raised to zero.
  server.answer(Answer{200, R"({"data":{"total_credits":10,"total_usage":12.5}})"});
  auto credits = loop.run(open_router(server, loop).credits());
  ASSERT_TRUE(credits) << credits.error().text();
  EXPECT_EQ(json_of(*credits), R"({"currency":"usd","granted":10.0,"left":-2.5,"source":"credits","spent":12.5})");

  // A key with a null limit has neither a granted sum nor a remainder; both stay null and do not
  // become zero.
  server.answer(Answer{200, R"({"data":{"usage":3.25,"limit":null,"limit_remaining":null}})"});
  auto key = loop.run(open_router(server, loop).key_info());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(json_of(*key), R"({"currency":"usd","granted":null,"left":null,"source":"key","spent":3.25})");

  // An absent usage reads as 0.0 and an absent limit as null. The null usage in the test of nulls
  // below is refused instead.
  server.answer(Answer{200, R"({"data":{}})"});
  key = loop.run(open_router(server, loop).key_info());
  ASSERT_TRUE(key);
  EXPECT_EQ(json_of(*key), R"({"currency":"usd","granted":null,"left":null,"source":"key","spent":0.0})");

  // With a limit set, granted is the limit 20.0 and spent the usage 1.0. The 19.0 left agrees both
  // with limit_remaining and with 20 - 1.
  server.answer(Answer{200, R"({"data":{"usage":1,"limit":20,"limit_remaining":19}})"});
  key = loop.run(open_router(server, loop).key_info());
  ASSERT_TRUE(key);
  EXPECT_EQ(json_of(*key), R"({"currency":"usd","granted":20.0,"left":19.0,"source":"key","spent":1.0})");

  // The answer holds a single figure, the remainder in roubles. Nothing is known of a granted sum,
  // so it is null, while spent is 0.0.
  server.answer(Answer{200, R"({"balance":150.5})"});
  auto rub = loop.run(proxy_api(server, loop).balance());
  ASSERT_TRUE(rub) << rub.error().text();
  EXPECT_EQ(json_of(*rub), R"({"currency":"rub","granted":null,"left":150.5,"source":"key","spent":0.0})");
}

// ---- strict reading ---------------------------------------------------------------------------

TEST(GatewayAnswers, AreReadStrictly) {
  // Space around the value is allowed, anything else after it is not. The column shows where the
  // reading stopped: a wrong scalar is reported at its last character (null ends at column 12), a
  // wrong object at its opening brace (9), a repeated key at the closing quote of the second one
  // (17) and a missing field at the end of its object (21). Comments are not part of the accepted
  // syntax.
  struct Case {
    std::string body;
    std::string message;  // empty: the answer is read
  } cases[] = {
      {"{}\n", ""},
      {" \t\r\n{} \r\n", ""},
      {"{}x", "OpenRouter ответил непонятным: trailing characters at line 1 column 3"},
      {"{} {}", "OpenRouter ответил непонятным: trailing characters at line 1 column 4"},
      {R"({"data":[],"data":[]})", "OpenRouter ответил непонятным: duplicate field `data` at line 1 column 17"},
      {R"({"data":null})", "OpenRouter ответил непонятным: invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"data":[{"name":"x"}]})", "OpenRouter ответил непонятным: missing field `id` at line 1 column 21"},
      {R"({"data":[{"id":null}]})",
       "OpenRouter ответил непонятным: invalid type: null, expected a string at line 1 column 19"},
      {R"({"data":{}})", "OpenRouter ответил непонятным: invalid type: map, expected a sequence at line 1 column 9"},
      {"", "OpenRouter ответил непонятным: EOF while parsing a value at line 1 column 0"},
      {"{// x\n}", "OpenRouter ответил непонятным: syntax error at line 1 column 2"},
  };
  Loop loop;
  StandIn server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.answer(Answer{200, c.body});
    // The models are used because an empty object is a valid answer for them, so the cases can be
    // about the syntax alone.
    auto r = loop.run(open_router(server, loop).models());
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      EXPECT_EQ(error_of(r), c.message);
    }
  }
}

// A field that may be absent may still refuse null, as usage does. The columns are those of the
// value's last character: {"data":{"usage": takes 17 characters, so null ends at 21.
TEST(GatewayAnswers, NullsOnlyWhereAllowed) {
  Loop loop;
  StandIn server;
  server.answer(Answer{200, R"({"data":{"usage":null}})"});
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).key_info())),
            "OpenRouter ответил непонятным: invalid type: null, expected f64 at line 1 column 21");
  server.answer(Answer{200, R"({"data":{"total_credits":"10"}})"});
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).credits())),
            "OpenRouter ответил непонятным: invalid type: string \"10\", expected f64 at line 1 column 29");
  // A null content counts as an empty answer, but a null message is a fault in the answer's form
  // and is reported as one.
  server.answer(Answer{200, R"({"choices":[{"message":null}]})"});
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).complete("m", chat(), false))),
            "OpenRouter ответил непонятным: invalid type: null, expected struct ChoiceMessage at line 1 column 27");
  // Unlike OpenRouter's figures, this balance has no default: without it the call fails and does
  // not report zero.
  server.answer(Answer{200, "{}"});
  EXPECT_EQ(error_of(loop.run(proxy_api(server, loop).balance())),
            "ProxyAPI ответил непонятным: missing field `balance` at line 1 column 2");
  server.answer(Answer{200, R"({"balance":null})"});
  EXPECT_EQ(error_of(loop.run(proxy_api(server, loop).balance())),
            "ProxyAPI ответил непонятным: invalid type: null, expected f64 at line 1 column 15");
}

TEST(GatewayAnswers, AreDecodedWithTheirCharset) {
  Loop loop;
  StandIn server;
  // "{"choices":[{"message":{"content":"Привет"}}]}" in windows-1251.
  const std::string body = std::string(R"({"choices":[{"message":{"content":")") +
                           "\xcf\xf0\xe8\xe2\xe5\xf2" + R"("}}]})";
  Answer a{200, body};
  // The six letters are six single bytes here and are not valid UTF-8. Only a conversion by the
  // declared charset, made before the text is used, gives the expected word.
  a.content_type = "application/json; charset=windows-1251";
  server.answer(a);
  auto r = loop.run(open_router(server, loop).complete("m", chat(), false));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Привет");
}

// ---- statuses ----------------------------------------------------------------------------------

TEST(GatewayStatuses, SpecialOnesWinOverTheBody) {
  // Some bodies are well-formed JSON and some are empty, to show that a special status gives the
  // same message with either.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::function<std::string(Loop&, const StandIn&)> call;
    std::string message;
  };
  // Each of these turns one operation into its error text, so operations with different results
  // fit into the same table.
  auto or_chat = [](Loop& l, const StandIn& s) { return error_of(l.run(open_router(s, l).complete("m", chat(), false))); };
  auto or_models = [](Loop& l, const StandIn& s) { return error_of(l.run(open_router(s, l).models())); };
  auto or_check = [](Loop& l, const StandIn& s) { return error_of(l.run(open_router(s, l).check())); };
  auto or_credits = [](Loop& l, const StandIn& s) { return error_of(l.run(open_router(s, l).credits())); };
  auto pa_chat = [](Loop& l, const StandIn& s) { return error_of(l.run(proxy_api(s, l).complete("m", chat()))); };
  auto pa_models = [](Loop& l, const StandIn& s) { return error_of(l.run(proxy_api(s, l).models())); };
  auto pa_check = [](Loop& l, const StandIn& s) { return error_of(l.run(proxy_api(s, l).check())); };
  auto pa_balance = [](Loop& l, const StandIn& s) { return error_of(l.run(proxy_api(s, l).balance())); };
  const std::string json_error = R"({"error":{"message":"bad key"}})";
  // OpenRouter gives 401, 402 and 429 their own messages in whichever operation they come.
  // ProxyAPI does the same for chat, models and check, but its balance differs: 403 means that
  // access to it is switched off, while 402 and 429 are quoted like any other status. Quoted
  // bodies are trimmed, and an empty one leaves nothing after the colon.
  const std::vector<Case> cases{
      {"or 401 chat", 401, json_error, or_chat, "OpenRouter не признал ключ: он неверный или отозван"},
      {"or 402 models", 402, json_error, or_models, "На ключе кончились деньги — пополните счёт OpenRouter"},
      {"or 402 check", 402, "", or_check, "На ключе кончились деньги — пополните счёт OpenRouter"},
      {"or 429 credits", 429, json_error, or_credits, "OpenRouter просит подождать: слишком часто спрашиваем"},
      {"or 403 chat", 403, "  forbidden \n", or_chat, "OpenRouter ответил 403: forbidden"},
      {"or 503 empty", 503, "", or_models, "OpenRouter ответил 503: "},
      {"or 302 is not followed", 302, "", or_models, "OpenRouter ответил 302: "},
      {"or 500 json", 500, json_error, or_chat, "OpenRouter ответил 500: " + json_error},
      {"pa 401 chat", 401, json_error, pa_chat, "ProxyAPI не признал ключ: он неверный или отозван"},
      {"pa 401 check", 401, "", pa_check, "ProxyAPI не признал ключ: он неверный или отозван"},
      {"pa 402 models", 402, "", pa_models, "На ключе кончились деньги — пополните счёт ProxyAPI"},
      {"pa 429 chat", 429, "", pa_chat, "ProxyAPI просит подождать: слишком часто спрашиваем"},
      {"pa 403 models", 403, "no", pa_models, "ProxyAPI ответил 403: no"},
      {"pa 401 balance", 401, "", pa_balance, "ProxyAPI не признал ключ: он неверный или отозван"},
      {"pa 403 balance", 403, json_error, pa_balance,
       "Доступ к остатку не включён для этого ключа — включите его в личном кабинете ProxyAPI"},
      {"pa 402 balance", 402, "pay", pa_balance, "ProxyAPI ответил 402: pay"},
      {"pa 429 balance", 429, "", pa_balance, "ProxyAPI ответил 429: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    StandIn server;
    Answer a{c.status, c.body};
    // The redirect leads back to this same server, so a client that followed it would be caught by
    // the request count below.
    if (c.status == 302) a.headers.emplace_back("Location", server.base("/api/v1/models"));
    server.answer(a);
    EXPECT_EQ(c.call(loop, server), c.message);
    // No status, 429 and 503 included, leads to a second attempt.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The quote is limited to 300 characters, not bytes: each of these letters takes two bytes, so 600
// bytes are kept. The space around the body is gone before the cut, and the ellipsis shows that
// 100 letters were dropped.
TEST(GatewayStatuses, OtherStatusQuotesABriefOfTheBody) {
  Loop loop;
  StandIn server;
  std::string letters;
  for (int i = 0; i < 400; ++i) letters += "ж";
  server.answer(Answer{500, "\n  " + letters + "  \n"});
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "ж";
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).models())), "OpenRouter ответил 500: " + cut + "…");
}

// ---- the frame's faults -----------------------------------------------------------------------

TEST(GatewayFaults, ABodyCutShortCountsAsEmpty) {
  // What arrived of a broken body is thrown away. The column is 0, as for an empty text, although
  // 10 bytes had come; and the 503 quotes nothing although 5 bytes had come. The status itself
  // still counts, so neither case is reported as a failed connection.
  Loop loop;
  StandIn server;
  Answer a{200, R"({"choices":[{"message":{"content":"ok"}}]})"};
  a.cut_after = 10;
  server.answer(a);
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).complete("m", chat(), false))),
            "OpenRouter ответил непонятным: EOF while parsing a value at line 1 column 0");
  Answer b{503, "temporarily down, try later"};
  b.cut_after = 5;
  server.answer(b);
  EXPECT_EQ(error_of(loop.run(open_router(server, loop).models())), "OpenRouter ответил 503: ");
}

// No head arrives within the limit, so the call fails as a whole. The upper bound of 2 s shows
// that it did not wait out the 3 s delay; the lower one shows that it waited for the 300 ms limit,
// with 50 ms to spare, and did not fail at once for another reason.
TEST(GatewayFaults, ASlowAnswerHitsTheLimit) {
  Loop loop;
  StandIn server;
  Answer a{200, "{}"};
  a.delay = 3s;
  server.answer(a);
  const auto start = std::chrono::steady_clock::now();
  auto r = loop.run(open_router(server, loop, kKey, 300ms).models());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error_of(r), "OpenRouter недоступен: время ожидания истекло");
  EXPECT_LT(took, 2s);
  EXPECT_GE(took, 250ms);
}

// Here the head has arrived before the limit runs out, so the status is known and the result is
// that of an empty body, not a timeout message. That is the difference from the slow answer above.
TEST(GatewayFaults, ABodyPastTheLimitCountsAsEmpty) {
  Loop loop;
  StandIn server;
  // The head comes at once, the rest of the body never does.
  Answer a{200, R"({"data":[]})"};
  a.cut_after = 3;
  // Longer than both the 500 ms limit and the 3 s bound below, so waiting for the rest would fail
  // the test.
  a.stall = 5s;
  server.answer(a);
  const auto start = std::chrono::steady_clock::now();
  auto r = loop.run(open_router(server, loop, kKey, 500ms).models());
  EXPECT_EQ(error_of(r), "OpenRouter ответил непонятным: EOF while parsing a value at line 1 column 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(GatewayFaults, KeysWithControlCharactersNeverLeave) {
  // The length 6 keeps the NUL and the x after it; without it the string would end at sk-1 and be
  // an ordinary key. The last key holds DEL, which is a control character although it lies above
  // the printable ones.
  for (std::string key : {std::string("sk-1\r\nX-Evil: 1"), std::string("sk-1\nx"), std::string("sk-1\0x", 6),
                          std::string("sk\x7f")}) {
    Loop loop;
    StandIn server;
    auto r = loop.run(open_router(server, loop, key).models());
    EXPECT_EQ(error_of(r), "OpenRouter недоступен: в заголовке Authorization недопустимый символ");
    // Built directly because the proxy_api helper takes no key. Both clients must refuse the key
    // in the same words, each under its own name.
    auto p = loop.run(proxyapi::Client(Secret(key), {server.base("/v1"), server.base("/b")}, loop.http()).balance());
    EXPECT_EQ(error_of(p), "ProxyAPI недоступен: в заголовке Authorization недопустимый символ");
    // The check stands after both calls, so it covers the two clients together.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(GatewayFaults, NoAddressOrKeyInAnyMessage) {
  Loop loop;
  std::string base;
  {
    StandIn gone;
    base = gone.base("/api/v1");
  }
  openrouter::Client client(Secret(kKey), {base, "https://quorl.app", "Orvanel"}, loop.http());
  auto r = loop.run(client.models());
  EXPECT_EQ(error_of(r), "OpenRouter недоступен: в подключении отказано");
  // The exact text above already rules these out; the two searches keep the rule in force should
  // the wording change.
  EXPECT_EQ(error_of(r).find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(error_of(r).find(kKey), std::string::npos);
}

TEST(GatewayFaults, AnUntrustedCertificateFails) {
  Loop loop;
  StandIn server({}, testing::test_certificate());
  server.answer(Answer{200, "{}"});
  // The program's own anchors do not know the test certificate.
  auto r = loop.run(open_router(server, loop).models());
  EXPECT_EQ(error_of(r), "OpenRouter недоступен: сертификат сервера не прошёл проверку (самоподписанный сертификат)");
  // The handshake fails before any HTTP is sent, so the key in the header never reaches a server
  // that was not verified.
  EXPECT_TRUE(server.requests().empty());
  // With the certificate among the anchors the same server is reached.
  auto http = loop.http();
  // The change is made on a local copy of the settings, so only the client built from it accepts
  // this certificate.
  http.anchors = testing::test_certificate().cert_pem;
  openrouter::Client trusting(Secret(kKey), {server.base("/api/v1"), "https://quorl.app", "Orvanel"}, http);
  auto ok = loop.run(trusting.models());
  EXPECT_TRUE(ok) << ok.error().text();
  // The count is 1 after two calls: the refused one left no request behind.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(GatewayFaults, TheNameMustMatchTheCertificate) {
  Loop loop;
  StandIn server({}, testing::test_certificate());
  auto http = loop.http();
  // The certificate is among the anchors, so a missing anchor cannot be the cause of this failure.
  http.anchors = testing::test_certificate().cert_pem;
  const std::string base = "https://127.0.0.2:" + std::to_string(server.port()) + "/api/v1";
  openrouter::Client client(Secret(kKey), {base, "https://quorl.app", "Orvanel"}, http);
  auto r = loop.run(client.models());
  ASSERT_FALSE(r);
  // Only the prefix is fixed; the reason after it is left open and printed if the check fails.
  EXPECT_TRUE(error_of(r).starts_with("OpenRouter недоступен: ")) << error_of(r);
  EXPECT_TRUE(server.requests().empty());
}

TEST(GatewayFaults, AnAnswerOfManyMegabytesIsCutOffAtTheBound) {
  // 64 MiB, four times the 16 MiB named in the message, so a client that reads to the end is
  // easily told from one that stops at the bound.
  constexpr std::size_t kOffered = std::size_t{64} << 20;
  // The bound must hold both when the length is announced and when the body simply runs until the
  // connection closes. With an error status the status stays the news, and the oversized body is
  // treated as empty.
  struct Case {
    std::string name;
    std::string head;
    std::string want;
  } cases[] = {
      {"length said at once",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kOffered) + "\r\n\r\n",
       "OpenRouter ответил непонятным: ответ длиннее 16 МиБ"},
      {"no length, to the end of the connection",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
       "OpenRouter ответил непонятным: ответ длиннее 16 МиБ"},
      {"an error status: its body counts as empty",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n",
       "OpenRouter ответил 500: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic because the peer's script adds to it while this thread is busy running the loop.
    std::atomic<std::size_t> sent{0};
    auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& conn) {
      // The whole request head is read before the answer begins, as a real server would do.
      conn.read_until("\r\n\r\n");
      if (!conn.write(c.head)) return;
      // The body is one opening bracket and then spaces, a value that never ends. The first chunk
      // gives up a space for the bracket and stays at 64 KiB, so the count is exact; the full
      // offer would be 1024 chunks. A failed write, once the client has closed, ends the loop
      // early.
      const std::string chunk(64 * 1024, ' ');
      while (sent < kOffered && conn.write(sent == 0 ? "[" + chunk.substr(1) : chunk)) sent += chunk.size();
    });
    ASSERT_TRUE(peer) << peer.error().text();
    Loop loop;
    openrouter::Client client(Secret(kKey),
                              {"http://127.0.0.1:" + std::to_string((*peer)->port()) + "/api/v1", "https://quorl.app", "Orvanel"},
                              loop.http());
    EXPECT_EQ(error_of(loop.run(client.models())), c.want);
    // Waits for the script to end, so the count read below is final.
    EXPECT_TRUE((*peer)->wait());
    // The client stopped reading at the bound, so it never held more: the rest never left
    // the server but for what the sockets' buffers took. (A count of the process's memory
    // would mostly count the sanitizer's quarantine of freed blocks.)
    EXPECT_LT(sent.load(), std::size_t{32} << 20);
  }
}

TEST(GatewayFaults, AServerThatClosesWithoutAnAnswerIsSaidInWords) {
  // The script reads the request and returns at once, which closes the connection without a single
  // byte of an answer.
  auto peer = fixtures::ScriptedPeer::start([](fixtures::PeerConn& conn) { conn.read_until("\r\n\r\n"); });
  ASSERT_TRUE(peer) << peer.error().text();
  Loop loop;
  openrouter::Client client(Secret(kKey),
                            {"http://127.0.0.1:" + std::to_string((*peer)->port()) + "/api/v1", "https://quorl.app", "Orvanel"},
                            loop.http());
  EXPECT_EQ(error_of(loop.run(client.models())), "OpenRouter недоступен: сервер закрыл соединение, ничего не ответив");
}

// The call is raced against a 200 ms timer while the answer is 10 s away, so the timer has to win
// and the call has to be cancelled.
TEST(GatewayFaults, ACancelledCallEndsPromptly) {
  using namespace asio::experimental::awaitable_operators;
  Loop loop;
  StandIn server;
  Answer a{200, "{}"};
  a.delay = 10s;
  server.answer(a);
  auto client = open_router(server, loop);
  // The coroutine uses the client by reference, so the client is kept in a local variable that
  // outlives the run.
  auto race = [&]() -> asio::awaitable<bool> {
    // The timer runs on the executor of this coroutine, the same one that drives the call.
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    // The operator cancels the side that loses and completes only when both have ended. A call
    // that ignored the cancellation would therefore hold up the whole race.
    auto racing = client.models() || timer.async_wait(asio::use_awaitable);
    auto first = co_await std::move(racing);
    // Index 0 would be the call's result, index 1 is the timer. A call that failed early with an
    // error would also give 0, and so fail the test.
    co_return first.index() == 1;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.run(race()));
  // Well under the 10 s delay, which shows that the cancelled call let go and did not wait for its
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace quorl::assistant
