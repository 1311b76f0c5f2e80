/*
 * Counts visits to folders per user and host and ranks them by hits, then by time of the last
 * visit. A visit is one upsert followed by a trim to the best-ranked rows, both under the same
 * lock. Trimming and listing use the same order, so what is dropped is the tail of the list.
 */
#include "memory/places.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"
#include "util/text.hpp"

namespace quorl::memory {

using store::now;


using model::Place;

Status Places::visit(std::string_view user_id, std::string_view host_id, std::string_view path) {
  // Trimming serves only this blank test; the path is stored exactly as given.
  if (util::trim(path).empty()) return {};
  auto g = QTRY(db_.lock());
  auto time = now();
  {
    // The conflict clause relies on a unique key over user, host and path. A first visit inserts
    // hits 1; a third leaves hits 3 and the newest time.
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO places (user_id, host_id, path, hits, at) VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT(user_id, "
        "host_id, path) DO UPDATE SET hits = hits + 1, at = ?4"));
    stmt.bind_all(user_id, host_id, path, time);
    QTRY(stmt.run());
  }
  // The row just written is ranked too: if 200 other places have two or more hits, a first visit
  // is removed again here.
  auto trim = QTRY(g.sql().prepare(
      "DELETE FROM places WHERE user_id = ?1 AND host_id = ?2 AND path NOT IN (SELECT path FROM places WHERE user_id "
      "= ?1 AND host_id = ?2 ORDER BY hits DESC, at DESC LIMIT ?3)"));
  trim.bind_all(user_id, host_id, kPlacesKept);
  return trim.run();
}

Result<std::vector<Place>> Places::list(std::string_view user_id, std::string_view host_id,
                                        std::int64_t limit) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT path, hits, at FROM places WHERE user_id = ?1 AND host_id = ?2 ORDER BY hits DESC, at DESC LIMIT ?3"));
  stmt.bind_all(user_id, host_id, limit);
  std::vector<Place> places;
  while (QTRY(stmt.step())) places.push_back(Place{stmt.text(0), stmt.int64(1), stmt.text(2)});
  return places;
}

// The path must match the stored text exactly; one that has no row deletes nothing and is not an
// error.
Status Places::forget(std::string_view user_id, std::string_view host_id, std::string_view path) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM places WHERE user_id = ?1 AND host_id = ?2 AND path = ?3"));
  stmt.bind_all(user_id, host_id, path);
  return stmt.run();
}

}  // namespace quorl::memory
