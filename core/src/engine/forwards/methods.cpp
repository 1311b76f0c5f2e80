// Port-forward rules of the current profile, each with the live state of its forward on
// this channel; a rule runs as a local listener that forwards through an SSH connection to
// its host, at most one per rule and channel.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/dial.hpp"
#include "engine/forwards/forwards.hpp"
#include "engine/methods.hpp"
#include "forwards/forward.hpp"
#include "forwards/rules.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "ssh/progress.hpp"
#include "store/store.hpp"

namespace quorl::engine::forwards {

namespace {

namespace asio = boost::asio;
using rpc::IdParam;

// A forward running through an SSH connection, as the channel keeps it.
class Forward final : public Running {
 public:
  explicit Forward(std::unique_ptr<quorl::forwards::Forward> tunnel) : tunnel_(std::move(tunnel)) {}
  Stats stats() const override {
    const quorl::forwards::Stats& s = tunnel_->stats();
    return {s.served.load(std::memory_order_relaxed), s.bytes.load(std::memory_order_relaxed),
            s.live.load(std::memory_order_relaxed)};
  }
  std::optional<std::string> error() const override { return tunnel_->error(); }
  bool running() const override { return tunnel_->accepting(); }
  asio::awaitable<void> stop() override {
    auto stopping = tunnel_->stop();
    co_await std::move(stopping);
  }

 private:
  std::unique_ptr<quorl::forwards::Forward> tunnel_;
};

// The rule of the current profile with that id (on the store's thread).
asio::awaitable<Result<model::ForwardRule>> find_rule(Call& call, const std::string& id) {
  auto finding = call.core().on_store([&]() -> Result<model::ForwardRule> {
    for (auto& rule : QTRY(quorl::forwards::Rules(call.store().database()).list(*call.scope)))
      if (rule.id == id) return std::move(rule);
    return fail("Правило не найдено");
  });
  co_return co_await std::move(finding);
}

asio::awaitable<Reply> forwards_start(Call& call) {
  const auto& param = call.rec<IdParam>();
  auto finding = find_rule(call, param.id);
  auto rule = co_await std::move(finding);
  QCO_CHECK(rule);
  auto dialling = dial(*call.conn, rule->hostId, ssh::Progress{});
  auto client = co_await std::move(dialling);
  QCO_CHECK(client);
  // A forward of the same rule holds the port: it goes first, or the new listener could not
  // bind it.
  auto stopping = part(*call.conn).stop_waiting(rule->id);
  co_await std::move(stopping);
  auto starting = quorl::forwards::start(std::move(*client), *rule);
  auto tunnel = co_await std::move(starting);
  QCO_CHECK(tunnel);
  part(*call.conn).start(rule->id, std::make_shared<Forward>(std::move(*tunnel)));
  co_return part(*call.conn).state(*rule);
}

asio::awaitable<Reply> forwards_stop(Call& call) {
  const auto& param = call.rec<IdParam>();
  // Stopped first: an id that is no rule here still stops what ran under it.
  auto stopping = part(*call.conn).stop_waiting(param.id);
  co_await std::move(stopping);
  auto finding = find_rule(call, param.id);
  auto rule = co_await std::move(finding);
  QCO_CHECK(rule);
  co_return part(*call.conn).state(*rule);
}

Reply forwards_list(Call& call) { return part(*call.conn).states(QTRY(quorl::forwards::Rules(call.store().database()).list(*call.scope))); }

Reply forwards_save(Call& call, model::ForwardInput& input) {
  // The rule's id rides beside the record; a missing or non-text id makes a new rule.
  const std::optional<std::string> id = rpc::optional_id(call.params);
  std::optional<std::string_view> rule_id;
  if (id) rule_id = *id;
  auto saved = QTRY(quorl::forwards::Rules(call.store().database()).save(*call.scope, rule_id, input));
  // A changed rule no longer describes the forward that runs for it.
  part(*call.conn).stop(saved.id);
  return part(*call.conn).state(saved);
}

Reply forwards_delete(Call& call, IdParam& param) {
  part(*call.conn).stop(param.id);
  QTRY(quorl::forwards::Rules(call.store().database()).remove(*call.scope, param.id));
  return nullptr;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&forwards_list>("forwards.list", {Scope}));
  table.add(row<model::ForwardInput, &forwards_save>("forwards.save", {Scope, Params}));
  table.add(row<IdParam, &forwards_delete>("forwards.delete", {Scope, Params}));
  table.add(async_row<IdParam, &forwards_start>("forwards.start", {Scope, Params}));
  table.add(async_row<IdParam, &forwards_stop>("forwards.stop", {Scope, Params}));
}

}  // namespace quorl::engine::forwards
