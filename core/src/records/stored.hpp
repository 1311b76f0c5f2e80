#pragma once
// Compact JSON texts of the records the store keeps (most of them sealed): keys in the
// record's declared order, no white space, no line end. Read them back with
// records::read_text<T> (records/inputs.hpp holds their tables). Each holds a secret,
// so its text is a Secret, written without leaving copies behind.
#include "records/model.hpp"
#include "util/secret.hpp"

namespace quorl::records {

// {} with neither secret; a key only for a secret that is there.
Secret to_text(const model::StoredSecrets& record);
// {"password":...} with null when there is none.
Secret to_text(const model::StoredProxySecret& record);
Secret to_text(const model::ServerAccount& record);
Secret to_text(const model::ServerProfileSecret& record);
Secret to_text(const model::ProxyLineConfig& record);
// All eight keys, always.
Secret to_text(const model::AssistantConfig& record);

}  // namespace quorl::records
