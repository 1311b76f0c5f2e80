/*
 * Holds the field tables of the small shared records and takes an id out of raw parameters without
 * the record reader. Each table is a function-local static, built once on first use.
 */
#include "rpc/params.hpp"

namespace quorl::rpc {

using records::RecordSpec;
using records::required;

const RecordSpec<IdParam>& record_spec(std::type_identity<IdParam>) {
  static const RecordSpec<IdParam> spec{"IdParam", {required("id", &IdParam::id)}};
  return spec;
}

const RecordSpec<NameParam>& record_spec(std::type_identity<NameParam>) {
  static const RecordSpec<NameParam> spec{"NameParam", {required("name", &NameParam::name)}};
  return spec;
}

const RecordSpec<SessionParam>& record_spec(std::type_identity<SessionParam>) {
  static const RecordSpec<SessionParam> spec{"SessionParam", {required("sessionId", &SessionParam::sessionId)}};
  return spec;
}

std::optional<std::string> optional_id(const json::Value& params) {
  const json::Object* o = params.if_object();
  if (!o) return std::nullopt;
  const json::Value* id = o->if_contains("id");
  // The type is tested before the text is taken, so {"id": 7} gives none, while an empty text
  // still counts as an id.
  if (!id || !id->is_string()) return std::nullopt;
  return std::string(id->get_string());
}

Result<std::string> take_id(const json::Value& params) {
  auto id = optional_id(params);
  if (!id) return fail("не указан идентификатор");
  return std::move(*id);
}

}  // namespace quorl::rpc
