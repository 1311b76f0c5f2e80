#pragma once
// Parameters that name one object by id or by name, and the id that the update methods
// carry beside their record. Hosts, groups and snippets themselves are the shared input
// records (HostInput, HostGroup, SnippetInput) read by their own tables.
#include <optional>
#include <string>
#include <type_traits>

#include "json/json.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"

namespace quorl::rpc {

// hosts.delete, hosts.reveal, snippets.delete, forwards.delete/start/stop,
// transfers.forget, profiles.delete/sync/use, proxy.check, proxy.delete, net.apply,
// net.delete, net.secrets
struct IdParam {
  std::string id;
  friend bool operator==(const IdParam&, const IdParam&) = default;
};

// groups.delete, proxy.get, net.capture, vpn.disconnect, vpn.export
struct NameParam {
  std::string name;
  friend bool operator==(const NameParam&, const NameParam&) = default;
};

const records::RecordSpec<IdParam>& record_spec(std::type_identity<IdParam>);
const records::RecordSpec<NameParam>& record_spec(std::type_identity<NameParam>);

// The id of the object hosts.update and snippets.update change: the text under `id` of
// the parameter object (the value is left as it is). Anything else — no object, no `id`,
// an `id` that is not a text — is "не указан идентификатор", before the record is read.
Result<std::string> take_id(const json::Value& params);

// The id of the rule forwards.save changes: the text under `id`, or none in every other
// case (a number or null is no id). Never fails.
std::optional<std::string> optional_id(const json::Value& params);

}  // namespace quorl::rpc
