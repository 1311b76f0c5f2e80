#pragma once
// Reader tables of the shared records that come in as JSON: the input records the
// front end, sync and import hand to the store, the records kept as JSON by the store,
// the sync snapshot and the host-list file. Read any of them with
// records::read<T>(value) or records::read_text<T>(text) (records/reader.hpp).
#include <type_traits>

#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"

namespace quorl::model {

const records::RecordSpec<HostInput>& record_spec(std::type_identity<HostInput>);
const records::RecordSpec<ProxyInput>& record_spec(std::type_identity<ProxyInput>);
const records::RecordSpec<HostGroup>& record_spec(std::type_identity<HostGroup>);
const records::RecordSpec<NetRuleInput>& record_spec(std::type_identity<NetRuleInput>);
const records::RecordSpec<SnippetInput>& record_spec(std::type_identity<SnippetInput>);
const records::RecordSpec<ForwardInput>& record_spec(std::type_identity<ForwardInput>);
const records::RecordSpec<TransferMove>& record_spec(std::type_identity<TransferMove>);

const records::RecordSpec<StoredSecrets>& record_spec(std::type_identity<StoredSecrets>);
const records::RecordSpec<StoredProxySecret>& record_spec(std::type_identity<StoredProxySecret>);
const records::RecordSpec<ServerAccount>& record_spec(std::type_identity<ServerAccount>);
const records::RecordSpec<ServerProfileSecret>& record_spec(std::type_identity<ServerProfileSecret>);
const records::RecordSpec<ProxyLineConfig>& record_spec(std::type_identity<ProxyLineConfig>);
const records::RecordSpec<AssistantConfig>& record_spec(std::type_identity<AssistantConfig>);
const records::RecordSpec<AssistantMessage>& record_spec(std::type_identity<AssistantMessage>);
const records::RecordSpec<AssistantAsk>& record_spec(std::type_identity<AssistantAsk>);
const records::RecordSpec<Setup>& record_spec(std::type_identity<Setup>);
const records::RecordSpec<SavedVpnSecrets>& record_spec(std::type_identity<SavedVpnSecrets>);
const records::RecordSpec<SavedProxy>& record_spec(std::type_identity<SavedProxy>);

const records::RecordSpec<SyncedHost>& record_spec(std::type_identity<SyncedHost>);
const records::RecordSpec<DeletionMark>& record_spec(std::type_identity<DeletionMark>);
const records::RecordSpec<SyncSnapshot>& record_spec(std::type_identity<SyncSnapshot>);
const records::RecordSpec<QuorlHost>& record_spec(std::type_identity<QuorlHost>);
const records::RecordSpec<QuorlFile>& record_spec(std::type_identity<QuorlFile>);

// Value-set members read from a JSON value: the text, or {"text": null}.
Result<Protocol> protocol_from_value(const json::Value& value);
Result<AuthKind> auth_kind_from_value(const json::Value& value);
Result<ProxyMode> proxy_mode_from_value(const json::Value& value);
Result<ProxyProtocol> proxy_protocol_from_value(const json::Value& value);
Result<NetKind> net_kind_from_value(const json::Value& value);

}  // namespace quorl::model

namespace quorl::model::system_proxy {

const records::RecordSpec<Entry>& record_spec(std::type_identity<Entry>);
const records::RecordSpec<Config>& record_spec(std::type_identity<Config>);

}  // namespace quorl::model::system_proxy
