/*
 * Describes the JSON shape of the VPN method parameters as field tables and writes a listed
 * service out as JSON. The empty std::type_identity argument only selects the overload, so generic
 * code that holds nothing but a type can reach its table. Each table is a function-local static,
 * built on the first call and returned by reference after that.
 */
#include "vpn/records.hpp"

namespace quorl::vpn {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<Creds>& record_spec(std::type_identity<Creds>) {
  static const RecordSpec<Creds> spec{"Creds",
                                      {
                                          with_default("username", &Creds::username, std::string()),
                                          with_default("password", &Creds::password, Secret()),
                                          with_default("secret", &Creds::secret, Secret()),
                                      }};
  return spec;
}

// A missing creds leaves the optional empty, which differs from a Creds whose fields are all
// empty, so the two must not be merged.
const RecordSpec<VpnConnect>& record_spec(std::type_identity<VpnConnect>) {
  static const RecordSpec<VpnConnect> spec{"VpnConnect",
                                           {
                                               required("name", &VpnConnect::name),
                                               optional("creds", &VpnConnect::creds),
                                           }};
  return spec;
}

json::Value to_json(const VpnService& s) {
  json::Object o;
  o.emplace("id", s.id);
  o.emplace("name", s.name);
  o.emplace("kind", s.kind);
  o.emplace("connected", s.connected);
  return o;
}

const RecordSpec<FileParam>& record_spec(std::type_identity<FileParam>) {
  static const RecordSpec<FileParam> spec{"FileParam",
                                          {
                                              required("fileName", &FileParam::fileName),
                                              required("content", &FileParam::content),
                                          }};
  return spec;
}

}  // namespace quorl::vpn
