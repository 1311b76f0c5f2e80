/*
 * Binds the keys of three requests to the fields they fill and marks which keys may be missing.
 * The type_identity argument carries no data: its type alone picks the overload for a record. Each
 * spec is a function-local static, built on the first call and then shared by reference.
 */
#include "engine/sync/params.hpp"

namespace quorl::engine::sync {

using records::optional;
using records::RecordSpec;
using records::required;

// Both secret and code may be absent; server_connect hands them on unchanged, and when a Setup
// comes back it replies before any account is saved.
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

const RecordSpec<ServerPublish>& record_spec(std::type_identity<ServerPublish>) {
  // With on false, server_publish never looks at name; with on true, a missing name is treated
  // like an empty one.
  static const RecordSpec<ServerPublish> spec{"ServerPublish",
                                              {
                                                  required("on", &ServerPublish::on),
                                                  optional("name", &ServerPublish::name),
                                              }};
  return spec;
}

const RecordSpec<ProfileServerConnect>& record_spec(std::type_identity<ProfileServerConnect>) {
  // The passphrase keeps its blanks here; profiles_server_connect trims it before storing, so "
  // abc " becomes "abc".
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

}  // namespace quorl::engine::sync
