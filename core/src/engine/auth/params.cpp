/*
 * Tells the records reader how sign-in parameters map onto their structs: each spec ties field
 * names to members and says which must be present.
 */
#include "engine/auth/params.hpp"

namespace quorl::engine::auth {

using records::optional;
using records::RecordSpec;
using records::required;

// The argument carries no data and just selects the overload by type. The static spec is built on
// the first call and shared by later ones.
const RecordSpec<TokenParam>& record_spec(std::type_identity<TokenParam>) {
  static const RecordSpec<TokenParam> spec{"TokenParam", {required("token", &TokenParam::token)}};
  return spec;
}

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

}  // namespace quorl::engine::auth
