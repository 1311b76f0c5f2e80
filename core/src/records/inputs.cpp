/*
 * Maps JSON keys to struct members, one table per record type, and says for each member whether
 * its key must be present, may be missing, or has a fallback. The reader picks a table by
 * overload: the argument is an empty std::type_identity<T> tag that carries only the type, so
 * adding a record means adding an overload, not changing a switch. Tables are built on first use
 * and then shared read-only by reference. Some records are nested in others, so a change to the
 * HostInput table also reaches the synchronised hosts. The small functions after the tables read
 * single enum values by the same reader.
 */
#include "records/inputs.hpp"

#include <string>
#include <vector>

namespace quorl::model {

using records::flatten;
using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

namespace {
// The fallback for "tags" in the HostInput, ProxyInput and QuorlHost tables. It is a named, typed
// value because a bare {} gives a template nothing to deduce a type from. It must stay empty: text
// put here would become a default tag of all three records.
const std::vector<std::string> no_texts;
}

// Entries stand in the same order as the members of HostInput, and the array form relies on that:
// counting from 0, port is item 2, protocol item 4 and proxyMode item 12. Add a new member at the
// same place in the struct and here. Swapping two neighbours of one type, such as password (9) and
// passphrase (10), would still compile but would exchange their values in the array form.
const RecordSpec<HostInput>& record_spec(std::type_identity<HostInput>) {
  // A function-local static is initialised when control first reaches it, and only once even if
  // several threads arrive together. It also spares callers the initialisation order between
  // source files, which a table at namespace scope would expose them to.
  static const RecordSpec<HostInput> spec{"HostInput",
                                          {
                                              required("name", &HostInput::name),
                                              required("hostname", &HostInput::hostname),
                                              required("port", &HostInput::port),
                                              required("username", &HostInput::username),
                                              with_default("protocol", &HostInput::protocol, Protocol::Sftp),
                                              required("authKind", &HostInput::authKind),
                                              optional("keyPath", &HostInput::keyPath),
                                              optional("group", &HostInput::group),
                                              with_default("tags", &HostInput::tags, no_texts),
                                              optional("password", &HostInput::password),
                                              optional("passphrase", &HostInput::passphrase),
                                              with_default("forgetSecret", &HostInput::forgetSecret, false),
                                              with_default("proxyMode", &HostInput::proxyMode, ProxyMode::Off),
                                              optional("proxyId", &HostInput::proxyId),
                                              optional("proxyTag", &HostInput::proxyTag),
                                          }};
  // The reference stays good after the call because the table has static storage; callers share
  // one object and need not copy it.
  return spec;
}

// A missing password and a missing "forgetSecret" are kept as two facts: the first leaves the
// member unset, the second reads as false. So an edit that mentions neither differs both from one
// that sends a new password and from one that sets the flag.
const RecordSpec<ProxyInput>& record_spec(std::type_identity<ProxyInput>) {
  static const RecordSpec<ProxyInput> spec{"ProxyInput",
                                           {
                                               required("label", &ProxyInput::label),
                                               required("protocol", &ProxyInput::protocol),
                                               required("host", &ProxyInput::host),
                                               required("port", &ProxyInput::port),
                                               optional("username", &ProxyInput::username),
                                               optional("password", &ProxyInput::password),
                                               optional("country", &ProxyInput::country),
                                               with_default("tags", &ProxyInput::tags, no_texts),
                                               optional("expiresAt", &ProxyInput::expiresAt),
                                               with_default("forgetSecret", &ProxyInput::forgetSecret, false),
                                           }};
  return spec;
}

// There are no fallbacks here: a group without an icon or a colour has to send the key with an
// empty text, as leaving the key out is not the same thing.
const RecordSpec<HostGroup>& record_spec(std::type_identity<HostGroup>) {
  static const RecordSpec<HostGroup> spec{"HostGroup",
                                          {
                                              required("name", &HostGroup::name),
                                              required("icon", &HostGroup::icon),
                                              required("color", &HostGroup::color),
                                          }};
  return spec;
}

// The secrets are a separate, optional entry beside the required config, so a rule can be read
// without them and the code that takes the record has to handle their absence.
const RecordSpec<NetRuleInput>& record_spec(std::type_identity<NetRuleInput>) {
  static const RecordSpec<NetRuleInput> spec{"NetRuleInput",
                                             {
                                                 required("kind", &NetRuleInput::kind),
                                                 required("name", &NetRuleInput::name),
                                                 required("config", &NetRuleInput::config),
                                                 optional("secrets", &NetRuleInput::secrets),
                                             }};
  return spec;
}

// Group and hotkey have no fallback text, so a snippet without them reads as unset rather than as
// an empty string; code that uses them must test for a value first.
const RecordSpec<SnippetInput>& record_spec(std::type_identity<SnippetInput>) {
  static const RecordSpec<SnippetInput> spec{"SnippetInput",
                                             {
                                                 required("title", &SnippetInput::title),
                                                 required("command", &SnippetInput::command),
                                                 optional("group", &SnippetInput::group),
                                                 optional("hotkey", &SnippetInput::hotkey),
                                             }};
  return spec;
}

// Both ends of the forward must be spelled out: no address or port is filled in here. The bind
// pair comes before the destination pair, and the order matters in the array form, where bindPort
// is item 3 and destPort item 5, counting from 0.
const RecordSpec<ForwardInput>& record_spec(std::type_identity<ForwardInput>) {
  static const RecordSpec<ForwardInput> spec{"ForwardInput",
                                             {
                                                 required("hostId", &ForwardInput::hostId),
                                                 required("label", &ForwardInput::label),
                                                 required("bindAddr", &ForwardInput::bindAddr),
                                                 required("bindPort", &ForwardInput::bindPort),
                                                 required("destHost", &ForwardInput::destHost),
                                                 required("destPort", &ForwardInput::destPort),
                                             }};
  return spec;
}

// Either host id may be missing, independently of the other, so four combinations reach the code
// that uses the record. The two paths and the list of names have to be given in each of them.
const RecordSpec<TransferMove>& record_spec(std::type_identity<TransferMove>) {
  static const RecordSpec<TransferMove> spec{"TransferMove",
                                             {
                                                 optional("fromHostId", &TransferMove::fromHostId),
                                                 required("fromPath", &TransferMove::fromPath),
                                                 optional("toHostId", &TransferMove::toHostId),
                                                 required("toPath", &TransferMove::toPath),
                                                 required("names", &TransferMove::names),
                                             }};
  return spec;
}

// Both secrets are optional, so {} is a valid stored text and gives a record with neither set. A
// key holding an empty text is a different case from a missing key, since the members are
// std::optional. These keys are the stored form: renaming one here would make secrets already
// saved under the old key read as unset.
const RecordSpec<StoredSecrets>& record_spec(std::type_identity<StoredSecrets>) {
  static const RecordSpec<StoredSecrets> spec{"StoredSecrets",
                                              {
                                                  optional("password", &StoredSecrets::password),
                                                  optional("passphrase", &StoredSecrets::passphrase),
                                              }};
  return spec;
}

// Kept apart from StoredSecrets although it is a subset of it: this record has no passphrase
// member for a key to land in. As there, {} reads as no password.
const RecordSpec<StoredProxySecret>& record_spec(std::type_identity<StoredProxySecret>) {
  static const RecordSpec<StoredProxySecret> spec{"StoredProxySecret",
                                                  {
                                                      optional("password", &StoredProxySecret::password),
                                                  }};
  return spec;
}

// The user id is the one entry that may be missing, so an account stored without it still reads;
// the address, name and token have no fallback.
const RecordSpec<ServerAccount>& record_spec(std::type_identity<ServerAccount>) {
  static const RecordSpec<ServerAccount> spec{"ServerAccount",
                                              {
                                                  required("url", &ServerAccount::url),
                                                  required("username", &ServerAccount::username),
                                                  required("token", &ServerAccount::token),
                                                  optional("userId", &ServerAccount::userId),
                                              }};
  return spec;
}

// Has the entries of ServerAccount plus a required passphrase, so the text of a ServerAccount does
// not read as this record. The passphrase stands before the user id, which moves userId from item
// 3 to item 4 in the array form; the two tables are not interchangeable there.
const RecordSpec<ServerProfileSecret>& record_spec(std::type_identity<ServerProfileSecret>) {
  static const RecordSpec<ServerProfileSecret> spec{"ServerProfileSecret",
                                                    {
                                                        required("url", &ServerProfileSecret::url),
                                                        required("username", &ServerProfileSecret::username),
                                                        required("token", &ServerProfileSecret::token),
                                                        required("passphrase", &ServerProfileSecret::passphrase),
                                                        optional("userId", &ServerProfileSecret::userId),
                                                    }};
  return spec;
}

// With its single entry defaulted, {} reads as a configuration whose key is empty. Code that needs
// the key has to test for an empty secret, not for a failed read.
const RecordSpec<ProxyLineConfig>& record_spec(std::type_identity<ProxyLineConfig>) {
  static const RecordSpec<ProxyLineConfig> spec{"ProxyLineConfig",
                                                {
                                                    with_default("apiKey", &ProxyLineConfig::apiKey, Secret()),
                                                }};
  return spec;
}

// Each entry has a fallback, so {} is a complete configuration: provider OpenRouter, empty keys,
// model and mode, reasoning off and a history limit of 20. A text saved before an entry was added
// therefore still reads. A new entry needs a fallback too, or such texts would stop reading. The
// limit is written as std::uint32_t{20} because a bare 20 is an int.
const RecordSpec<AssistantConfig>& record_spec(std::type_identity<AssistantConfig>) {
  static const RecordSpec<AssistantConfig> spec{
      "AssistantConfig",
      {
          with_default("provider", &AssistantConfig::provider, AssistantProvider::OpenRouter),
          with_default("apiKey", &AssistantConfig::apiKey, Secret()),
          with_default("manageKey", &AssistantConfig::manageKey, Secret()),
          with_default("proxyapiKey", &AssistantConfig::proxyapiKey, Secret()),
          with_default("model", &AssistantConfig::model, std::string()),
          with_default("mode", &AssistantConfig::mode, std::string()),
          with_default("reasoning", &AssistantConfig::reasoning, false),
          with_default("historyLimit", &AssistantConfig::historyLimit, std::uint32_t{20}),
      }};
  return spec;
}

// The table is named "Message", not AssistantMessage as the type is, so a search for the C++ name
// will not find text that was built from this name.
const RecordSpec<AssistantMessage>& record_spec(std::type_identity<AssistantMessage>) {
  static const RecordSpec<AssistantMessage> spec{"Message",
                                                 {
                                                     required("role", &AssistantMessage::role),
                                                     required("content", &AssistantMessage::content),
                                                 }};
  return spec;
}

// Model and reasoning are optional here but defaulted in AssistantConfig. An ask that leaves out
// "reasoning" thus stays distinct from one that sends false, which a fallback of false would hide.
const RecordSpec<AssistantAsk>& record_spec(std::type_identity<AssistantAsk>) {
  static const RecordSpec<AssistantAsk> spec{"AssistantAsk",
                                             {
                                                 required("messages", &AssistantAsk::messages),
                                                 optional("model", &AssistantAsk::model),
                                                 optional("reasoning", &AssistantAsk::reasoning),
                                             }};
  return spec;
}

// Only name, kind and server must be given. The other texts and secrets fall back to empty values,
// so a missing key and an empty one look the same afterwards: {"username": ""} and no username
// both give an empty string. Whether a given kind needs one of them is not decided by this table.
const RecordSpec<Setup>& record_spec(std::type_identity<Setup>) {
  static const RecordSpec<Setup> spec{"Setup",
                                      {
                                          required("name", &Setup::name),
                                          required("kind", &Setup::kind),
                                          required("server", &Setup::server),
                                          with_default("remoteId", &Setup::remoteId, std::string()),
                                          with_default("localId", &Setup::localId, std::string()),
                                          with_default("username", &Setup::username, std::string()),
                                          with_default("password", &Setup::password, Secret()),
                                          with_default("secret", &Setup::secret, Secret()),
                                          with_default("allTraffic", &Setup::allTraffic, false),
                                      }};
  return spec;
}

// Uses the same three keys and the same empty fallbacks as the end of Setup. {} gives three empty
// values, so a reader of this record tests for emptiness and not for absence.
const RecordSpec<SavedVpnSecrets>& record_spec(std::type_identity<SavedVpnSecrets>) {
  static const RecordSpec<SavedVpnSecrets> spec{"SavedVpnSecrets",
                                                {
                                                    with_default("username", &SavedVpnSecrets::username, std::string()),
                                                    with_default("password", &SavedVpnSecrets::password, Secret()),
                                                    with_default("secret", &SavedVpnSecrets::secret, Secret()),
                                                }};
  return spec;
}

// The members of the nested config are read from the same object as "service", not from a "config"
// key: the keys are service, http, https, socks and bypass side by side. A new key in the Config
// table must therefore not be called "service". The array form is switched off, so the record is
// read by key alone. A missing service reads as an empty text, but the keys that Config requires
// are still required.
const RecordSpec<SavedProxy>& record_spec(std::type_identity<SavedProxy>) {
  static const RecordSpec<SavedProxy> spec{"SavedProxy",
                                           {
                                               with_default("service", &SavedProxy::service, std::string()),
                                               flatten(&SavedProxy::config),
                                           },
                                           /*array_form=*/false};
  return spec;
}

// The host's fields lie beside the identity and times: {"id": ..., "createdAt": ..., "updatedAt":
// ..., "name": ..., "port": 22, ...}, with no "host" key around them. Their keys, fallbacks and
// required marks come from the HostInput table, so a new required entry there would also make
// older synchronised hosts unreadable. HostInput must not gain a key named id, createdAt or
// updatedAt, since both would claim the same place in the object.
const RecordSpec<SyncedHost>& record_spec(std::type_identity<SyncedHost>) {
  static const RecordSpec<SyncedHost> spec{"SyncedHost",
                                           {
                                               required("id", &SyncedHost::id),
                                               required("createdAt", &SyncedHost::createdAt),
                                               required("updatedAt", &SyncedHost::updatedAt),
                                               flatten(&SyncedHost::host),
                                           },
                                           /*array_form=*/false};
  return spec;
}

// Both values are required: without the time, the mark could not be weighed against an edit of the
// same host. The array form is off as for SyncedHost, although nothing is flattened here.
const RecordSpec<DeletionMark>& record_spec(std::type_identity<DeletionMark>) {
  static const RecordSpec<DeletionMark> spec{"DeletionMark",
                                             {
                                                 required("id", &DeletionMark::id),
                                                 required("deletedAt", &DeletionMark::deletedAt),
                                             },
                                             /*array_form=*/false};
  return spec;
}

// Both lists fall back to empty. For "deleted" this is what lets a snapshot without deletions,
// whose text has no such key, read as one with no marks. It also means that {} reads as an empty
// snapshot and not as an error, so a caller that must tell "no hosts" from "no host list" cannot
// do so from the result.
const RecordSpec<SyncSnapshot>& record_spec(std::type_identity<SyncSnapshot>) {
  static const RecordSpec<SyncSnapshot> spec{
      "SyncSnapshot",
      {
          with_default("hosts", &SyncSnapshot::hosts, std::vector<SyncedHost>{}),
          with_default("deleted", &SyncSnapshot::deleted, std::vector<DeletionMark>{}),
      }};
  return spec;
}

// Repeats the first eleven entries of HostInput, in the same order and with the same fallbacks,
// and stops before forgetSecret and the proxy settings. The two tables are separate, so a change
// to a shared entry has to be made in both to keep them alike. As in HostInput, authKind is
// required even though the struct initialises it to Password: the struct's initial value is not a
// fallback for the reader.
const RecordSpec<QuorlHost>& record_spec(std::type_identity<QuorlHost>) {
  static const RecordSpec<QuorlHost> spec{"QuorlHost",
                                          {
                                              required("name", &QuorlHost::name),
                                              required("hostname", &QuorlHost::hostname),
                                              required("port", &QuorlHost::port),
                                              required("username", &QuorlHost::username),
                                              with_default("protocol", &QuorlHost::protocol, Protocol::Sftp),
                                              required("authKind", &QuorlHost::authKind),
                                              optional("keyPath", &QuorlHost::keyPath),
                                              optional("group", &QuorlHost::group),
                                              with_default("tags", &QuorlHost::tags, no_texts),
                                              optional("password", &QuorlHost::password),
                                              optional("passphrase", &QuorlHost::passphrase),
                                          }};
  return spec;
}

// Nothing here compares kind with quorl_file_kind or version with quorl_file_version: a record
// with kind "other" and version 7 fits this table, so that check belongs to the caller. The host
// list is required, unlike the one in SyncSnapshot; an empty file has to say "hosts": [].
const RecordSpec<QuorlFile>& record_spec(std::type_identity<QuorlFile>) {
  static const RecordSpec<QuorlFile> spec{"QuorlFile",
                                          {
                                              required("kind", &QuorlFile::kind),
                                              required("version", &QuorlFile::version),
                                              required("hosts", &QuorlFile::hosts),
                                          }};
  return spec;
}

// These five hand back the Result of the reader unchanged. Fallbacks belong to the table entries,
// not to the enum types, so none applies here: Sftp does not stand in for a bad protocol, nor Off
// for a bad proxy mode. The caller has to deal with the error.
Result<Protocol> protocol_from_value(const json::Value& value) { return records::read<Protocol>(value); }
Result<AuthKind> auth_kind_from_value(const json::Value& value) { return records::read<AuthKind>(value); }
Result<ProxyMode> proxy_mode_from_value(const json::Value& value) { return records::read<ProxyMode>(value); }
Result<ProxyProtocol> proxy_protocol_from_value(const json::Value& value) {
  return records::read<ProxyProtocol>(value);
}
Result<NetKind> net_kind_from_value(const json::Value& value) { return records::read<NetKind>(value); }

}  // namespace quorl::model

namespace quorl::model::system_proxy {

using records::RecordSpec;
using records::required;
using records::with_default;

// This overload sits in system_proxy because argument-dependent lookup for
// std::type_identity<Entry> searches the namespace of Entry itself, not the enclosing
// quorl::model. Only "on" is required, so {"on": false} is enough for a switched-off entry and
// gives an empty server, port 0 and no authentication. An entry with "on" true and no server fits
// as well, with the same empty values.
const RecordSpec<Entry>& record_spec(std::type_identity<Entry>) {
  static const RecordSpec<Entry> spec{"Entry",
                                      {
                                          required("on", &Entry::on),
                                          with_default("server", &Entry::server, std::string()),
                                          with_default("port", &Entry::port, std::uint16_t{0}),
                                          with_default("auth", &Entry::auth, false),
                                          with_default("username", &Entry::username, std::string()),
                                          with_default("password", &Entry::password, Secret()),
                                      }};
  return spec;
}

// The three proxy entries have to be present even when they are switched off; only the bypass list
// may be left out and then reads as empty. SavedProxy flattens this record, so its keys and rules
// apply there too.
const RecordSpec<Config>& record_spec(std::type_identity<Config>) {
  static const RecordSpec<Config> spec{"Config",
                                       {
                                           required("http", &Config::http),
                                           required("https", &Config::https),
                                           required("socks", &Config::socks),
                                           with_default("bypass", &Config::bypass, std::vector<std::string>{}),
                                       }};
  return spec;
}

}  // namespace quorl::model::system_proxy
