/*
 * Turns a method name and its parameters into a reply through a table of rows. begin finds the
 * row, fills a Call by running the row's gates and, for an inline row, does the work at once;
 * otherwise it hands back the row and the Call for finish, which runs the work where the row says.
 * The table sorts itself on lookup, so it has to be filled and looked up once before threads share
 * it, as methods() does.
 */
#include "engine/dispatch.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "engine/methods.hpp"
#include "rpc/params.hpp"
#include "util/log.hpp"

namespace quorl::engine {

namespace {

constexpr std::string_view kTarget = "quorl_core::engine";

// Length decides first and text only breaks ties, so "zz" comes before "abc". Sorting and
// searching must use this same order, or the binary search would miss rows that are there.
bool row_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string local_only(std::string_view what) {
  return fmt::format("{} доступен только когда ядро запущено на этой машине", what);
}

// The machine gates: nothing for a core that may do it, else the refusal.
std::optional<std::string> machine_gate(const Call& call, Gate gate) {
  const Core& core = call.core();
  switch (gate) {
    case Gate::BuiltIn:
      // This gate asks local_user(), a separate condition from the local() that the other machine
      // gates share.
      return core.local_user() ? std::nullopt : std::optional(gate_message(gate));
    case Gate::LocalFiles:
    case Gate::LocalVpn:
    case Gate::LocalProxy:
    case Gate::LocalSystemProxy:
    case Gate::LocalShell:
      return core.local() ? std::nullopt : std::optional(gate_message(gate));
    default:
      return std::nullopt;
  }
}

// Runs the gates of `row` in order; the first refusal is the request's answer.
Status pass_gates(const Method& row, Call& call) {
  // Later gates may rely on what earlier ones left in the Call. After a refusal the Call is only
  // partly filled, and begin drops it.
  for (Gate gate : row.gates) {
    switch (gate) {
      case Gate::User: {
        auto user = call.conn->require_user();
        if (!user) return std::unexpected(std::move(user).error());
        call.user = std::move(*user);
        break;
      }
      case Gate::Scope: {
        // The user and the scope come from one look at the user field, so they belong together.
        auto user = call.conn->require_user();
        if (!user) return std::unexpected(std::move(user).error());
        call.scope = call.conn->scope_for(*user);
        call.user = std::move(*user);
        break;
      }
      case Gate::Id: {
        auto id = take_id(call.params);
        if (!id) return std::unexpected(std::move(id).error());
        call.id = std::move(*id);
        break;
      }
      case Gate::Params: {
        // The reader is set here because MethodTable::add refuses a row that lists Params without
        // one.
        auto record = row.read(call.params);
        if (!record) return std::unexpected(std::move(record).error());
        call.record = std::move(*record);
        break;
      }
      default:
        if (auto refusal = machine_gate(call, gate)) return fail(std::move(*refusal));
        break;
    }
  }
  return {};
}

}  // namespace

Result<std::string> take_id(const json::Value& params) { return rpc::take_id(params); }

std::string gate_message(Gate gate) {
  switch (gate) {
    case Gate::User:
    case Gate::Scope:
      return "Нужно войти";
    case Gate::Id:
      return "не указан идентификатор";
    case Gate::Params:
      return "неверные параметры";
    case Gate::LocalFiles:
      return "Локальная файловая система доступна только когда ядро запущено на этой машине";
    case Gate::LocalVpn:
      return local_only("Системный VPN");
    case Gate::LocalProxy:
      return local_only("Системный прокси");
    case Gate::LocalSystemProxy:
      return local_only("Прокси на всю систему");
    case Gate::LocalShell:
      return "ядро работает не на этой машине";
    case Gate::BuiltIn:
      return "Пароли доступны только встроенному ядру";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

void MethodTable::add(Method method) {
  const bool wants_record = std::ranges::find(method.gates, Gate::Params) != method.gates.end();
  const bool is_async = method.runs == Runs::Async;
  // A row must have a reader exactly when it lists Params, and exactly one work function:
  // run_async for Async, run for the rest. A Store row with only run_async set, for example, stops
  // here instead of calling a null pointer on its first request.
  if (wants_record != (method.read != nullptr) || (method.run != nullptr) == is_async ||
      (method.run_async != nullptr) != is_async) {
    QLOG_ERROR(kTarget, "строка метода {} собрана неверно", method.name);
    std::abort();
  }
  // A plain scan rather than find, which would sort the rows again after each addition.
  for (const auto& row : rows_) {
    if (row.name == method.name) {
      QLOG_ERROR(kTarget, "метод {} объявлен дважды", method.name);
      std::abort();
    }
  }
  // Growing or sorting the vector moves rows, so a pointer from find is good only until the next
  // add.
  rows_.push_back(std::move(method));
  sorted_ = false;
}

// Const, yet it reorders the mutable rows without a lock. Once sorted it only reads the flag,
// which is what lets several threads look up at the same time.
void MethodTable::sort() const {
  if (sorted_) return;
  std::ranges::sort(rows_, [](const Method& a, const Method& b) { return row_less(a.name, b.name); });
  sorted_ = true;
}

const Method* MethodTable::find(std::string_view name) const {
  sort();
  auto it = std::ranges::lower_bound(rows_, name, row_less, &Method::name);
  // lower_bound gives the first row not less than the name, which may be another method or the
  // end, so equality is still checked.
  if (it == rows_.end() || it->name != name) return nullptr;
  return &*it;
}

const std::vector<Method>& MethodTable::rows() const {
  sort();
  return rows_;
}

std::vector<std::string_view> MethodTable::names() const {
  sort();
  std::vector<std::string_view> out;
  out.reserve(rows_.size());
  for (const auto& row : rows_) out.push_back(row.name);
  return out;
}

const MethodTable& methods() {
  // Initialization of a function-local static happens once even if several threads arrive
  // together; the others wait for it.
  static const MethodTable table = [] {
    MethodTable t;
    add_all_methods(t);
    t.find("");  // sorts once here, before the table is shared between threads
    return t;
  }();
  return table;
}

Begun begin(const MethodTable& table, std::shared_ptr<Conn> conn, std::string method, json::Value params) {
  const Method* row = table.find(method);
  if (row == nullptr) return Begun{fail(fmt::format("неизвестный метод {}", method))};

  // The Call keeps a view of the name, so it is taken from the row and not from the `method`
  // argument, which dies with this function. The table must therefore outlive the Call.
  auto call = std::make_unique<Call>(Call{.conn = std::move(conn), .method = row->name, .params = std::move(params)});
  if (auto passed = pass_gates(*row, *call); !passed) return Begun{std::unexpected(std::move(passed).error())};
  if (row->runs == Runs::Inline) return Begun{row->run(*call)};
  // No answer yet: the caller passes the row and the Call on to finish and keeps both alive until
  // it completes.
  return Begun{std::nullopt, row, std::move(call)};
}

boost::asio::awaitable<Reply> finish(const Method& row, Call& call) {
  switch (row.runs) {
    case Runs::Inline:
      co_return row.run(call);
    // The reply is made in place, not assigned: assigning a value to one on other storage
    // copies it (a prewritten reply, json::prewritten, would become a plain string).
    case Runs::Store: {
      std::optional<Reply> reply;
      // The work writes through references into this coroutine's frame, which stays in place while
      // the coroutine is suspended. The reply can be read only after the wait below.
      auto working = call.core().run_store([&] { reply.emplace(row.run(call)); });
      co_await std::move(working);
      // If the work ended without filling the reply, the answer is a default Reply, which is a
      // success holding a default JSON value.
      co_return reply ? std::move(*reply) : Reply{};
    }
    case Runs::Blocking: {
      std::optional<Reply> reply;
      auto working = call.core().run_blocking([&] { reply.emplace(row.run(call)); });
      co_await std::move(working);
      co_return reply ? std::move(*reply) : Reply{};
    }
    case Runs::Async:
      break;
  }
  co_return co_await row.run_async(call);
}

}  // namespace quorl::engine
