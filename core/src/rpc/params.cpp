#include "rpc/params.hpp"

namespace quorl::rpc {

using records::RecordSpec;
using records::required;

const RecordSpec<SessionParam>& record_spec(std::type_identity<SessionParam>) {
  static const RecordSpec<SessionParam> spec{"SessionParam", {required("sessionId", &SessionParam::sessionId)}};
  return spec;
}

}  // namespace quorl::rpc
