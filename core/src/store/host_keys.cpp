/*
 * Keeps one SSH host key fingerprint per host id and compares later connections with it. The check
 * reads and, for an unknown host, also writes, while the other lookup only reads and so never
 * makes a key trusted.
 */
#include "store/host_keys.hpp"

#include "store/host_key_kept.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"

namespace quorl::store {

Result<bool> HostKeys::check(std::string_view host_id, std::string_view fingerprint) {
  auto g = QTRY(db_.lock());
  {
    auto stmt = QTRY(g.sql().prepare("SELECT fingerprint FROM host_keys WHERE host_id = ?1"));
    stmt.bind_all(host_id);
    // A different fingerprint gives false and leaves the kept one in place. The lock is held from
    // the look-up through the insert, so two first connections cannot both find no key.
    if (QTRY(stmt.step())) return stmt.text(0) == fingerprint;
  }
  auto insert = QTRY(g.sql().prepare("INSERT INTO host_keys (host_id, fingerprint, seen_at) VALUES (?1, ?2, ?3)"));
  insert.bind_all(host_id, fingerprint, now());
  QTRY(insert.run());
  return true;
}

Result<std::optional<std::string>> kept_host_key(Database& db, std::string_view host_id) {
  auto g = QTRY(db.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT fingerprint FROM host_keys WHERE host_id = ?1"));
  stmt.bind_all(host_id);
  if (!QTRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

Status HostKeys::remove_for_host(sql::Db& db, std::string_view host_id) {
  auto stmt = QTRY(db.prepare("DELETE FROM host_keys WHERE host_id = ?1"));
  stmt.bind_all(host_id);
  return stmt.run();
}

}  // namespace quorl::store
