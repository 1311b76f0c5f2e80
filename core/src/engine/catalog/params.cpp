/*
 * Names the fields of the profile requests, says which may be absent, and turns a kind's text into
 * its enum value. The record_spec overloads are told apart by their type_identity tag alone; each
 * builds its spec once, on the first call, and returns a reference that stays valid.
 */
#include "engine/catalog/params.hpp"

namespace quorl::engine::catalog {

using records::optional;
using records::RecordSpec;
using records::required;

const RecordSpec<ProfileProbe>& record_spec(std::type_identity<ProfileProbe>) {
  static const RecordSpec<ProfileProbe> spec{"ProfileProbe", {required("token", &ProfileProbe::token)}};
  return spec;
}

const RecordSpec<ProfileCreate>& record_spec(std::type_identity<ProfileCreate>) {
  // The token may be absent because a kind without a provider needs none; profiles_create demands
  // it once the kind is parsed.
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

Result<model::ProfileKind> parse_profile_kind(std::string_view text) {
  if (auto kind = model::profile_kind_from_text(text)) return *kind;
  return fail("Неизвестный вид профиля");
}

}  // namespace quorl::engine::catalog
