#pragma once
// The method table of the /rpc channel, the one table of the system. Each method is a row
// of data: its name, the checks it makes in order, the reader of its parameter record,
// where its work runs and the function that does it. The dispatcher walks the checks of
// the row and then runs the work, so the order in which a method refuses is visible in
// one place: the row. A method's code is one hop from its name: the row, in
// engine/<area>/methods.cpp next to the function it names.
//
// Areas add their rows in add_methods of their own (engine/methods.cpp registers each by
// one line); a method that is not built yet simply has no row and its name answers
// "неизвестный метод {}".
//
// Where the work runs is part of the row (Runs). The store is never used on the loop's
// threads: a row whose work reads or writes it is a store row (row<...>), run on the
// store's one thread while the request waits; a coroutine reaches the store through
// core.on_store(). Only work that never touches the store and never waits is inline.
// What that means for the order of requests: engine/channel.hpp.
#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/conn.hpp"
#include "json/json.hpp"
#include "records/reader.hpp"
#include "rpc/params.hpp"
#include "util/error.hpp"

namespace quorl::engine {

// The checks a method makes before its work, by name. The dispatcher runs them in the
// order of the row; the first that fails ends the request with its message.
enum class Gate : std::uint8_t {
  User,              // a signed-in user ("Нужно войти")
  Scope,             // a signed-in user with the channel's current profile ("Нужно войти")
  Id,                // the parameters hold a text "id" ("не указан идентификатор")
  Params,            // the method's record is read (rpc::params: "неверные параметры: {}")
  LocalFiles,        // the core runs on this machine, for local files
  LocalVpn,          // ... for the system VPN
  LocalProxy,        // ... for the system proxy
  LocalSystemProxy,  // ... for the whole-system proxy
  LocalShell,        // ... for the local terminal
  BuiltIn,           // the core is the one built into the desktop program
};

// The message a failed machine gate answers with (LocalFiles .. BuiltIn).
std::string gate_message(Gate gate);

// The text of the parameters' key "id" (the Id gate); "не указан идентификатор" unless the
// parameters are an object whose "id" is a text. The parameters are left as they are.
Result<std::string> take_id(const json::Value& params);

// One request on its way through the gates. What a gate produced is kept here for the
// method's work: the user, the scope, the id, the parameter record.
struct Call {
  std::shared_ptr<Conn> conn;
  std::string_view method;
  json::Value params;  // the request's parameters; the record reader takes a copy
  std::optional<User> user;
  std::optional<Scope> scope;
  std::string id;
  std::any record;
  // When the request was read: a one-time code is judged by this time, not by when the
  // work got its turn.
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();

  Core& core() const { return conn->core(); }
  store::Store& store() const { return conn->core().store(); }
  template <class R>
  R& rec() {
    return std::any_cast<R&>(record);
  }
};

using Reply = Result<json::Value>;
using ReadFn = Result<std::any> (*)(const json::Value& params);  // the whole refusal on failure
using SyncFn = Reply (*)(Call& call);
using AsyncFn = boost::asio::awaitable<Reply> (*)(Call& call);
using NameFn = std::string_view (*)();

// Where a row's work runs.
enum class Runs : std::uint8_t {
  Inline,    // on the dispatching thread before dispatch returns: short, no store, no wait
  Store,     // on the store's thread, awaited: work that reads or writes the store
  Blocking,  // on the pool for blocking work, awaited (password hashing, files)
  Async,     // a coroutine that waits (network, child processes, timers)
};

struct Method {
  std::string_view name;
  std::vector<Gate> gates;
  ReadFn read = nullptr;        // set exactly when `gates` holds Params
  NameFn record = nullptr;      // the record's name as error texts give it
  Runs runs = Runs::Store;
  SyncFn run = nullptr;         // Inline, Store and Blocking rows
  AsyncFn run_async = nullptr;  // Async rows
};

// All methods, looked up by their exact name (no folding, no trimming). Lookup compares
// the name only against the names of its length and allocates nothing.
class MethodTable {
 public:
  // Adds a row; a name given twice stops the program at start-up (a programming fault).
  void add(Method method);
  const Method* find(std::string_view name) const;
  std::vector<std::string_view> names() const;
  const std::vector<Method>& rows() const;

 private:
  void sort() const;
  mutable std::vector<Method> rows_;
  mutable bool sorted_ = true;
};

// The table of every method built so far (made once, on first use).
const MethodTable& methods();

// The first half of a request, on the caller's thread and in the order requests come:
// the lookup, the gates in the order of the row, the record read at its place and, for
// an inline row, the work itself. Either the answer, or the call whose work is left.
struct Begun {
  std::optional<Reply> answer;
  const Method* row = nullptr;
  std::unique_ptr<Call> call;
};
Begun begin(const MethodTable& table, std::shared_ptr<Conn> conn, std::string method, json::Value params);

// The second half: the work of a row that is not inline, where the row says. Errors of
// the work travel unchanged; an exception of the work reaches the caller.
boost::asio::awaitable<Reply> finish(const Method& row, Call& call);

// --- Building rows -------------------------------------------------------------------

// The reader of record R as a row's ReadFn: the method's parameters read by rpc::params,
// whose error is the request's answer as it is.
template <class R>
Result<std::any> read_any(const json::Value& params) {
  auto r = rpc::params<R>(params);
  if (!r) return std::unexpected(std::move(r).error());
  return std::any(std::move(*r));
}

template <class R>
std::string_view record_name() {
  return records::spec_of<R>().name;
}

template <class R, Reply (*F)(Call&, R&)>
Reply run_with(Call& call) {
  return F(call, call.rec<R>());
}

// A store row: row<Fn>(name, gates) without a record, or row<R, Fn>(name, gates) with
// record R read at the Params gate. The work runs on the store's thread.
template <SyncFn F>
Method row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), nullptr, nullptr, Runs::Store, F, nullptr};
}
template <class R, Reply (*F)(Call&, R&)>
Method row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), &read_any<R>, &record_name<R>, Runs::Store, &run_with<R, F>, nullptr};
}

// An inline row: work that never touches the store and never waits (typing into a
// terminal). It is done, and answered, before dispatch returns.
template <SyncFn F>
Method inline_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), nullptr, nullptr, Runs::Inline, F, nullptr};
}
template <class R, Reply (*F)(Call&, R&)>
Method inline_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), &read_any<R>, &record_name<R>, Runs::Inline, &run_with<R, F>, nullptr};
}

// A row whose work blocks (password hashing, reading a file): it runs on the core's pool
// for blocking work while the request waits. The store may be used there too (it is
// safe from any thread); the loop's threads stay free.
template <SyncFn F>
Method blocking_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), nullptr, nullptr, Runs::Blocking, F, nullptr};
}
template <class R, Reply (*F)(Call&, R&)>
Method blocking_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), &read_any<R>, &record_name<R>, Runs::Blocking, &run_with<R, F>, nullptr};
}

// A row whose work waits; the work takes its record with call.rec<R>() and reaches the
// store only through call.core().on_store(...).
template <AsyncFn F>
Method async_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), nullptr, nullptr, Runs::Async, nullptr, F};
}
template <class R, AsyncFn F>
Method async_row(std::string_view name, std::vector<Gate> gates) {
  return Method{name, std::move(gates), &read_any<R>, &record_name<R>, Runs::Async, nullptr, F};
}

}  // namespace quorl::engine
