/*
 * Describes the parameters of the sign-in, profile, server and sync methods as tables for the
 * shared record reader, and turns a profile kind's text into its enumerator. Each table ties a
 * JSON key to a member of its record and marks it required or optional. It is a function-local
 * static, so it is built on the first call, once even if threads race, and later calls return the
 * same object. The record name in each table matches the one in the method's row in methods.cpp,
 * so both have to change together.
 */
#include "rpc/params_accounts.hpp"

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;

const RecordSpec<TokenParam>& record_spec(std::type_identity<TokenParam>) {
  static const RecordSpec<TokenParam> spec{"TokenParam", {required("token", &TokenParam::token)}};
  return spec;
}

// Serves both "auth.bootstrap" and "auth.login", so a change to these fields reaches the two
// methods at once. Whether `code` or `word` is needed in a given case isn't decided by this table,
// which marks both optional.
const RecordSpec<Credentials>& record_spec(std::type_identity<Credentials>) {
  static const RecordSpec<Credentials> spec{"Credentials",
                                            {
                                                required("username", &Credentials::username),
                                                required("password", &Credentials::password),
                                                optional("code", &Credentials::code),
                                                optional("word", &Credentials::word),
                                            }};
  return spec;
}

// `on` is required, so turning the setting off has to be said outright with {"on": false}; leaving
// the key out is not read as off.
const RecordSpec<SyncSetAuto>& record_spec(std::type_identity<SyncSetAuto>) {
  static const RecordSpec<SyncSetAuto> spec{"SyncSetAuto", {required("on", &SyncSetAuto::on)}};
  return spec;
}

// Has the same single key as TokenParam but stays a record of its own, since "profiles.probe" and
// "auth.resume" report under different record names and can gain fields separately.
const RecordSpec<ProfileProbe>& record_spec(std::type_identity<ProfileProbe>) {
  static const RecordSpec<ProfileProbe> spec{"ProfileProbe", {required("token", &ProfileProbe::token)}};
  return spec;
}

// The token is optional here, although "profiles.probe" requires one. The table sets no tie
// between `kind` and `token`.
const RecordSpec<ProfileCreate>& record_spec(std::type_identity<ProfileCreate>) {
  static const RecordSpec<ProfileCreate> spec{"ProfileCreate",
                                              {
                                                  required("kind", &ProfileCreate::kind),
                                                  required("title", &ProfileCreate::title),
                                                  optional("token", &ProfileCreate::token),
                                              }};
  return spec;
}

const RecordSpec<ProfileRename>& record_spec(std::type_identity<ProfileRename>) {
  static const RecordSpec<ProfileRename> spec{"ProfileRename",
                                              {
                                                  required("id", &ProfileRename::id),
                                                  required("title", &ProfileRename::title),
                                              }};
  return spec;
}

// `secret` and `code` are optional, so an address, a user name and a password are enough for the
// record to read.
const RecordSpec<ServerConnect>& record_spec(std::type_identity<ServerConnect>) {
  static const RecordSpec<ServerConnect> spec{"ServerConnect",
                                              {
                                                  required("url", &ServerConnect::url),
                                                  required("username", &ServerConnect::username),
                                                  required("password", &ServerConnect::password),
                                                  optional("secret", &ServerConnect::secret),
                                                  optional("code", &ServerConnect::code),
                                              }};
  return spec;
}

// `name` is optional, so {"on": false} alone is a full request.
const RecordSpec<ServerPublish>& record_spec(std::type_identity<ServerPublish>) {
  static const RecordSpec<ServerPublish> spec{"ServerPublish",
                                              {
                                                  required("on", &ServerPublish::on),
                                                  optional("name", &ServerPublish::name),
                                              }};
  return spec;
}

const RecordSpec<SyncSetPassphrase>& record_spec(std::type_identity<SyncSetPassphrase>) {
  static const RecordSpec<SyncSetPassphrase> spec{"SyncSetPassphrase",
                                                  {required("passphrase", &SyncSetPassphrase::passphrase)}};
  return spec;
}

// Repeats the five connection fields of ServerConnect with the same required and optional marks,
// and adds a title and a pass phrase. A change to the connection fields there has to be made here
// too if the two methods are to keep taking the same ones. `passphrase` is required even though it
// stands after the optional fields.
const RecordSpec<ProfileServerConnect>& record_spec(std::type_identity<ProfileServerConnect>) {
  static const RecordSpec<ProfileServerConnect> spec{"ProfileServerConnect",
                                                     {
                                                         required("title", &ProfileServerConnect::title),
                                                         required("url", &ProfileServerConnect::url),
                                                         required("username", &ProfileServerConnect::username),
                                                         required("password", &ProfileServerConnect::password),
                                                         optional("secret", &ProfileServerConnect::secret),
                                                         optional("code", &ProfileServerConnect::code),
                                                         required("passphrase", &ProfileServerConnect::passphrase),
                                                     }};
  return spec;
}

// ProfileKind has no enum_texts overload among the value sets, so its text is matched here
// instead. The match is exact: "server" gives ProfileKind::Server, while "Server" fails. The error
// is a whole message of its own, without the kBadParams prefix.
Result<model::ProfileKind> parse_profile_kind(std::string_view text) {
  if (auto kind = model::profile_kind_from_text(text)) return *kind;
  return fail("Неизвестный вид профиля");
}

}  // namespace quorl::rpc
