#pragma once
// Compact JSON texts of the records the store keeps (most of them sealed): keys in the
// record's declared order, no white space, no line end. Read them back with
// records::read_text<T> (records/inputs.hpp holds their tables).
#include <string>

#include "records/model.hpp"

namespace quorl::records {

// {} with neither secret; a key only for a secret that is there.
std::string to_text(const model::StoredSecrets& record);
// {"password":...} with null when there is none.
std::string to_text(const model::StoredProxySecret& record);
std::string to_text(const model::ServerAccount& record);
std::string to_text(const model::ServerProfileSecret& record);
std::string to_text(const model::ProxyLineConfig& record);
// All eight keys, always.
std::string to_text(const model::AssistantConfig& record);

}  // namespace quorl::records
