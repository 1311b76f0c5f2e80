#pragma once
// Command history per user and host; commands are sealed.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::memory {

inline constexpr std::int64_t kHistoryKept = 2000;  // per user and host; also rows searched

class History {
 public:
  explicit History(store::Database& db) : db_(db) {}

  // A repeat of the host's last command is dropped; each host keeps its newest
  // kHistoryKept rows.
  Status add(std::string_view user_id, std::string_view host_id, std::string_view command);
  // Newest first, of one host or all; the query matches without case among the newest
  // kHistoryKept rows.
  Result<std::vector<model::HistoryEntry>> list(std::string_view user_id, std::optional<std::string_view> host_id,
                                                std::optional<std::string_view> query, std::uint64_t limit);
  Status clear(std::string_view user_id, std::optional<std::string_view> host_id);

 private:
  store::Database& db_;
};

}  // namespace quorl::memory
