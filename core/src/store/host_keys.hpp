#pragma once
// Trusted SSH host keys, by host id.
#include <string_view>

#include "util/error.hpp"

namespace quorl::store {

class Database;
namespace sql {
class Db;
}

class HostKeys {
 public:
  explicit HostKeys(Database& db) : db_(db) {}

  // Trust on first use: the first fingerprint seen for a host id is kept; later ones
  // are trusted only when equal byte for byte.
  Result<bool> check(std::string_view host_id, std::string_view fingerprint);

  // With the database's mutex held, inside another family's operation: forgets the
  // key of a deleted host.
  static Status remove_for_host(sql::Db& db, std::string_view host_id);

 private:
  Database& db_;
};

}  // namespace quorl::store
