// forwards.start and forwards.stop: a saved rule of the current profile runs as a local
// listener that forwards through an SSH connection to the rule's host, kept in the
// channel's map of running forwards, at most one per rule. Built into the engine's library.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/methods.hpp"
#include "forward/tunnel.hpp"
#include "rpc/params_hosts.hpp"
#include "ssh/progress.hpp"
#include "store/store.hpp"

namespace quorl::engine {

namespace {

namespace asio = boost::asio;
using rpc::IdParam;

// A running forward as the channel holds it.
class Running final : public RunningForward {
 public:
  explicit Running(std::unique_ptr<forward::Tunnel> tunnel) : tunnel_(std::move(tunnel)) {}
  ForwardStats stats() const override {
    const forward::Stats& s = tunnel_->stats();
    return {s.served.load(std::memory_order_relaxed), s.bytes.load(std::memory_order_relaxed),
            s.live.load(std::memory_order_relaxed)};
  }
  std::optional<std::string> error() const override { return tunnel_->error(); }
  bool running() const override { return tunnel_->accepting(); }
  forward::Tunnel& tunnel() { return *tunnel_; }

 private:
  std::unique_ptr<forward::Tunnel> tunnel_;
};

// Takes the rule's forward out of the channel and returns once its port is free; its
// connections have been told to end.
asio::awaitable<void> stop_running(Conn& conn, const std::string& rule_id) {
  auto running = conn.forward(rule_id);
  conn.stop_forward(rule_id);
  if (auto* ours = dynamic_cast<Running*>(running.get())) {
    auto stopping = ours->tunnel().stop();
    co_await std::move(stopping);
  }
}

Result<model::ForwardRule> find_rule(Call& call, const std::string& id) {
  for (auto& rule : QTRY(call.store().forward_rules().list(*call.scope)))
    if (rule.id == id) return std::move(rule);
  return fail("Правило не найдено");
}

asio::awaitable<Reply> forwards_start(Call& call) {
  const auto& param = call.rec<IdParam>();
  auto rule = find_rule(call, param.id);
  if (!rule) co_return fail(rule.error());
  auto dialling = call.conn->dial(rule->hostId, ssh::Progress{});
  auto client = co_await std::move(dialling);
  if (!client) co_return fail(client.error());
  // A forward of the same rule holds the port: it goes first, or the new listener could not
  // bind it.
  auto stopping = stop_running(*call.conn, rule->id);
  co_await std::move(stopping);
  auto starting = forward::start(std::move(*client), *rule);
  auto tunnel = co_await std::move(starting);
  if (!tunnel) co_return fail(tunnel.error());
  call.conn->add_forward(rule->id, std::make_shared<Running>(std::move(*tunnel)));
  co_return call.conn->forward_state(*rule);
}

asio::awaitable<Reply> forwards_stop(Call& call) {
  const auto& param = call.rec<IdParam>();
  // Stopped first: an id that is no rule here still stops what ran under it.
  auto stopping = stop_running(*call.conn, param.id);
  co_await std::move(stopping);
  auto rule = find_rule(call, param.id);
  if (!rule) co_return fail(rule.error());
  co_return call.conn->forward_state(*rule);
}

}  // namespace

void add_forward_methods(MethodTable& table) {
  using enum Gate;
  table.add(async_row<IdParam, &forwards_start>("forwards.start", {Scope, Params}));
  table.add(async_row<IdParam, &forwards_stop>("forwards.stop", {Scope, Params}));
}

}  // namespace quorl::engine
