// The dispatcher: exact names, gates in the order of each row, the parameter record read
// at its place, and exactly one answer for every request.
#include <algorithm>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "harness.hpp"
#include "rpc/params.hpp"

namespace quorl::engine {
namespace {

using testing::CoreOptions;
using testing::Harness;

// The refusals are compared as whole strings, so a change of wording in a gate must be repeated
// here.
constexpr const char* kSignIn = "Нужно войти";
constexpr const char* kLocalFiles = "Локальная файловая система доступна только когда ядро запущено на этой машине";
constexpr const char* kBuiltIn = "Пароли доступны только встроенному ядру";

struct Case {
  const char* method;
  const char* params;
  bool signed_in;
  const char* expect;  // the error text, or "" for an answer
};

// Real rows of the table, on a core of this machine without a local user.
TEST(Dispatch, GatesRunInTheOrderOfTheRow) {
  // Many rows break more than one rule at once, and the text that comes back tells which gate ran
  // first. For example, hosts.create with 5 while signed out fails both the user gate and the
  // record, and the answer is the sign-in text.
  const Case cases[] = {
      // names match byte for byte, whole
      {"hosts.List", "null", true, "неизвестный метод hosts.List"},
      {" hosts.list", "null", true, "неизвестный метод  hosts.list"},
      {"hosts.list ", "null", true, "неизвестный метод hosts.list "},
      {"", "null", true, "неизвестный метод "},
      {"h", "null", true, "неизвестный метод h"},
      {"hosts.listhosts.listhosts.list", "null", true, "неизвестный метод hosts.listhosts.listhosts.list"},
      // a method without a record never looks at its parameters
      {"hosts.list", "null", true, ""},
      {"hosts.list", "5", true, ""},
      {"hosts.list", "[1,{}]", true, ""},
      {"auth.status", "[\"x\"]", false, ""},
      {"local.available", "\"x\"", false, ""},
      // the user or scope gate comes before the parameters
      {"hosts.create", "5", false, kSignIn},
      {"hosts.update", "{\"id\":5}", false, kSignIn},
      {"profiles.use", "null", false, kSignIn},
      {"snippets.update", "{}", false, kSignIn},
      {"logs.read", "null", false, kSignIn},
      // the id before the record
      {"hosts.update", "{\"id\":5}", true, "не указан идентификатор"},
      {"hosts.update", "[\"x\"]", true, "не указан идентификатор"},
      {"snippets.update", "{\"title\":\"t\",\"command\":\"c\"}", true, "не указан идентификатор"},
      {"hosts.update", "{\"id\":\"x\"}", true, "неверные параметры: missing field `name`"},
      // the record's own reasons
      {"profiles.use", "null", true, "неверные параметры: invalid type: null, expected struct IdParam"},
      {"hosts.create", "{\"name\":\"a\",\"hostname\":\"h\",\"port\":70000,\"username\":\"u\",\"authKind\":\"key\"}", true,
       "неверные параметры: invalid value: integer `70000`, expected u16"},
      {"auth.login", "{\"username\":\"a\"}", false, "неверные параметры: missing field `password`"},
      {"history.list", "{\"limit\":-1}", true, "неверные параметры: invalid value: integer `-1`, expected u64"},
  };
  // Without a local user each channel starts signed out, which the rows with signed_in false
  // depend on. The core is local, so a refusal for being on another machine cannot hide the gate
  // under test.
  Harness h(CoreOptions{.local = true, .ensure_user = false});
  auto user = h.core().store().users().create("ann", "pw");
  ASSERT_TRUE(user);
  for (const Case& c : cases) {
    // A new client for every row, because set_user changes the channel and would otherwise carry
    // the sign-in over to the rows after it.
    auto client = h.client();
    if (c.signed_in) client.conn()->set_user(*user);
    EXPECT_EQ(client.error_of(c.method, c.params), c.expect) << c.method << " " << c.params;
  }
}

// Rows made for the machine gates, which the families of this build do not use yet.
Reply answer_ok(Call&, rpc::IdParam& p) { return json::Value(p.id); }
// Takes no record, so rows built on it have nothing to parse and their outcome depends on the
// gates alone.
Reply answer_plain(Call&) { return json::Value("ok"); }

// The order inside each gate list is the thing under test. t.shell puts Params before its machine
// gate while the other rows with a record put it last, so the same bad parameters give different
// refusals.
MethodTable gate_table() {
  using enum Gate;
  MethodTable t;
  t.add(row<rpc::IdParam, &answer_ok>("t.files", {LocalFiles, Params}));
  t.add(row<&answer_plain>("t.home", {User, LocalFiles}));
  t.add(row<rpc::IdParam, &answer_ok>("t.vpn", {User, LocalVpn, Params}));
  t.add(row<rpc::IdParam, &answer_ok>("t.proxy", {User, LocalProxy, Params}));
  t.add(row<&answer_plain>("t.whole", {Scope, LocalSystemProxy}));
  t.add(row<rpc::IdParam, &answer_ok>("t.shell", {Params, LocalShell}));
  t.add(row<rpc::IdParam, &answer_ok>("t.secrets", {Scope, BuiltIn, Params}));
  return t;
}

// Sends calls through the made-up table under different kinds of core, with the three flags
// choosing the machine, the local user and the sign-in.
TEST(Dispatch, MachineGates) {
  struct MachineCase {
    const char* method;
    const char* params;
    bool local;
    bool built_in;
    bool signed_in;
    const char* expect;
  };
  // Take t.shell on a core that is not local: 5 stops at Params with the record error, while an id
  // of "a" passes Params and is then refused by LocalShell. t.files with 5 on the same core never
  // reaches its parameters, since LocalFiles comes first.
  const MachineCase cases[] = {
      {"t.files", "5", false, false, false, kLocalFiles},
      {"t.files", "5", true, false, false, "неверные параметры: invalid type: integer `5`, expected struct IdParam"},
      {"t.files", "{\"id\":\"a\"}", true, false, false, ""},
      {"t.home", "null", false, false, false, kSignIn},
      {"t.home", "null", false, false, true, kLocalFiles},
      {"t.vpn", "5", false, false, true, "Системный VPN доступен только когда ядро запущено на этой машине"},
      {"t.proxy", "5", false, false, true, "Системный прокси доступен только когда ядро запущено на этой машине"},
      {"t.whole", "5", false, false, true, "Прокси на всю систему доступен только когда ядро запущено на этой машине"},
      {"t.shell", "5", false, false, true, "неверные параметры: invalid type: integer `5`, expected struct IdParam"},
      {"t.shell", "{\"id\":\"a\"}", false, false, false, "ядро работает не на этой машине"},
      {"t.secrets", "5", true, false, false, kSignIn},
      {"t.secrets", "5", true, false, true, kBuiltIn},
      {"t.secrets", "5", false, true, true, "неверные параметры: invalid type: integer `5`, expected struct IdParam"},
      {"t.secrets", "{\"id\":\"a\"}", false, true, true, ""},
  };
  // Clients receive a pointer to this table, so it is declared outside the loop and outlives all
  // of them.
  const MethodTable table = gate_table();
  for (const MachineCase& c : cases) {
    // A built-in core signs every channel in as its local user; another starts signed out.
    Harness h(CoreOptions{.local = c.local, .ensure_user = c.built_in});
    auto client = h.client(&table);
    // Checks the premise of the row before the call: a channel has a user at the start exactly
    // when the core was opened with one.
    ASSERT_EQ(client.conn()->user().has_value(), c.built_in);
    // A built-in core has already signed the channel in, so a second user is made only for the
    // other cores.
    if (c.signed_in && !c.built_in) {
      auto user = h.core().store().users().create("bob", "pw");
      ASSERT_TRUE(user);
      client.conn()->set_user(*user);
    }
    EXPECT_EQ(client.error_of(c.method, c.params), c.expect) << c.method << " " << c.params;
  }
}

// Throws instead of returning an error Reply, so the answer has to come from whatever calls the
// handler.
Reply throws(Call&) { throw std::runtime_error("boom"); }
Reply throws_off_loop(Call&, rpc::IdParam&) { throw std::runtime_error("boom off the loop"); }

// Suspends once by posting to its own executor, so the answer comes on a later turn of the loop.
// It reads call.method after resuming, which means the Call and its name must stay alive across
// the wait.
boost::asio::awaitable<Reply> waits_then_answers(Call& call) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return json::Value(std::string(call.method));
}

// Covers the three ways to register a handler: plain, coroutine and blocking. The first and last
// throw and the coroutine answers late, yet each call must come back with one result.
TEST(Dispatch, EveryRequestIsAnsweredOnce) {
  MethodTable table;
  table.add(row<&throws>("t.throws", {}));
  table.add(async_row<&waits_then_answers>("t.waits", {}));
  // Gate::Params runs before the handler, so the call below carries a valid id; without it the
  // request would be refused before the throw.
  table.add(blocking_row<rpc::IdParam, &throws_off_loop>("t.blocks", {Gate::Params}));
  Harness h;
  auto client = h.client(&table);
  auto thrown = client.call("t.throws");
  ASSERT_FALSE(thrown);
  // The exception's what() follows a fixed prefix in the answer. The same client then goes on to
  // make two more calls, so a throw does not end the channel.
  EXPECT_EQ(thrown.error().text(), "внутренняя ошибка ядра: boom");
  auto blocked = client.call_text("t.blocks", R"({"id":"a"})");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "внутренняя ошибка ядра: boom off the loop");
  auto waited = client.call("t.waits");
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, json::Value("t.waits"));
}

TEST(Dispatch, RequestDroppedWithItsLoopIsStillAnswered) {
  // Lives outside the block because the callback writes to it by reference while the objects
  // inside are being destroyed.
  std::optional<Result<json::Value>> answer;
  {
    Harness h;
    auto engine = make_engine(h.shared_core(), h.io());
    auto channel = engine->open_channel([](json::Value) {});
    // Only queues the request, as nothing runs the loop before the block ends.
    channel->dispatch("auth.status", nullptr, [&](Result<json::Value> r) { answer = std::move(r); });
    // The loop never runs: the request goes with it.
  }
  ASSERT_TRUE(answer.has_value());
  // auth.status answers a signed-out channel normally, as the gate rows show, so the error here
  // comes from the request being dropped.
  EXPECT_FALSE(answer->has_value());
}

// The table is the one place a method's record is named: every row that reads one refuses
// null parameters under that record's name, through the dispatcher.
TEST(Dispatch, EveryRowWithARecordRefusesNullUnderItsName) {
  // Local and signed in from the start, so that the user and machine gates let the call through
  // and null reaches the record reader.
  Harness h(CoreOptions{.local = true, .ensure_user = true});
  auto client = h.client();
  std::size_t with_record = 0;
  for (const Method& m : methods().rows()) {
    if (m.read == nullptr) {
      // The reader and the record name go together: a row without one must not have the other.
      EXPECT_EQ(m.record, nullptr) << m.name;
      continue;
    }
    // Counted before the rows with an Id gate are skipped, so they are included in the total.
    ++with_record;
    // Must stop the test here, since m.record() is called below and a null pointer would crash it.
    ASSERT_NE(m.record, nullptr) << m.name;
    // The update methods look for their id first (GatesRunInTheOrderOfTheRow).
    if (std::ranges::find(m.gates, Gate::Id) != m.gates.end()) continue;
    EXPECT_EQ(client.error_of(m.name, "null"),
              "неверные параметры: invalid type: null, expected struct " + std::string(m.record()))
        << m.name;
  }
  // Keeps the test from passing on a table where no row reads a record and the loop checked
  // nothing.
  EXPECT_GT(with_record, 0u);
}

TEST(Dispatch, LookupIsExactAndNamesTheRecord) {
  const MethodTable& table = methods();
  ASSERT_NE(table.find("hosts.list"), nullptr);
  EXPECT_EQ(table.find("hosts.list")->record, nullptr);
  EXPECT_EQ(table.find("hosts.update")->record(), "HostInput");
  EXPECT_EQ(table.find("shell.close")->record(), "SessionParam");
  // Near misses of a real name: another case, a space on either side, nothing at all, and prefixes
  // that a partial match would accept.
  for (std::string_view name : {"hosts.List", " hosts.list", "hosts.list ", "", "h", "hosts"})
    EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
  const auto names = table.names();
  // Compares neighbours only, so a duplicate is caught when names() lists equal names side by
  // side. Starting at 1 keeps i - 1 in range, and a list of one or none is not compared.
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i - 1], names[i]);
}

}  // namespace
}  // namespace quorl::engine
