#pragma once
// The two documents that carry whole host lists: the sync snapshot (compact, sealed
// with the pass phrase before it leaves) and the host-list file (indented, for people).
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::model {

// {"hosts":[...]} with all eighteen keys of every host, absent values as null, then
// "deleted":[{"id","deletedAt"},...] only when `deleted` holds a mark. It holds the hosts'
// passwords and pass phrases in clear until it is sealed, hence a Secret.
Secret sync_snapshot_to_string(const std::vector<SyncedHost>& hosts, const std::vector<DeletionMark>& deleted = {});
// Reader errors carry their line and column.
Result<SyncSnapshot> sync_snapshot_from_string(std::string_view text);

// The indented host-list file with "kind" "quorl.hosts" and "version" 1; a host's keys
// only when they hold something.
std::string quorl_file_to_string(const std::vector<QuorlHost>& hosts);
// The file as it reads (no check of kind or version).
Result<QuorlFile> quorl_file_from_string(std::string_view text);
// The importer's reading: a file that does not read, of another kind or of a newer
// version is refused with a message for people.
Result<QuorlFile> import_quorl_file(std::string_view text);

}  // namespace quorl::model
