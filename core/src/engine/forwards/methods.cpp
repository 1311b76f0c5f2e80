// Port-forward rules of the current profile, each with the live state of its forward on
// this channel.
#include <optional>
#include <string>

#include "engine/forwards/forwards.hpp"
#include "engine/methods.hpp"
#include "records/inputs.hpp"
#include "rpc/params_hosts.hpp"
#include "store/store.hpp"

namespace quorl::engine::forwards {

namespace {

using rpc::IdParam;

Reply forwards_list(Call& call) { return part(*call.conn).states(QTRY(call.store().forward_rules().list(*call.scope))); }

Reply forwards_save(Call& call, model::ForwardInput& input) {
  // The rule's id rides beside the record; a missing or non-text id makes a new rule.
  const std::optional<std::string> id = rpc::optional_id(call.params);
  std::optional<std::string_view> rule_id;
  if (id) rule_id = *id;
  auto saved = QTRY(call.store().forward_rules().save(*call.scope, rule_id, input));
  // A changed rule no longer describes the forward that runs for it.
  part(*call.conn).stop(saved.id);
  return part(*call.conn).state(saved);
}

Reply forwards_delete(Call& call, IdParam& param) {
  part(*call.conn).stop(param.id);
  QTRY(call.store().forward_rules().remove(*call.scope, param.id));
  return nullptr;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&forwards_list>("forwards.list", {Scope}));
  table.add(row<model::ForwardInput, &forwards_save>("forwards.save", {Scope, Params}));
  table.add(row<IdParam, &forwards_delete>("forwards.delete", {Scope, Params}));
}

}  // namespace quorl::engine::forwards
