/*
 * Ties the fields of three parameter records to the names they are read under and says which of
 * them must be given. Each table is a function-local static, built on the first call and handed
 * out by reference afterwards, and the std::type_identity argument carries no data: it only picks
 * the overload.
 */
#include "engine/proxies/params.hpp"

namespace quorl::engine::proxies {

using records::optional;
using records::RecordSpec;
using records::required;

const RecordSpec<NetSave>& record_spec(std::type_identity<NetSave>) {
  static const RecordSpec<NetSave> spec{"NetSave",
                                        {
                                            optional("id", &NetSave::id),
                                            required("rule", &NetSave::rule),
                                        }};
  return spec;
}

const RecordSpec<ProxySave>& record_spec(std::type_identity<ProxySave>) {
  static const RecordSpec<ProxySave> spec{"ProxySave",
                                          {
                                              optional("id", &ProxySave::id),
                                              required("proxy", &ProxySave::proxy),
                                          }};
  return spec;
}

// `link` is the one required field, so a request holding nothing else is complete; the other two
// then stay empty optionals.
const RecordSpec<VlessAdd>& record_spec(std::type_identity<VlessAdd>) {
  static const RecordSpec<VlessAdd> spec{"VlessAdd",
                                         {
                                             required("link", &VlessAdd::link),
                                             optional("id", &VlessAdd::id),
                                             optional("name", &VlessAdd::name),
                                         }};
  return spec;
}

}  // namespace quorl::engine::proxies
