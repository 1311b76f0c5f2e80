#pragma once
// A user's snippets: saved commands (sealed) with an optional group and hotkey.
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::store {
class Database;
}  // namespace quorl::store

namespace quorl::memory {

class Snippets {
 public:
  explicit Snippets(store::Database& db) : db_(db) {}

  // Ungrouped last; by group, then title, without case.
  Result<std::vector<model::Snippet>> list(std::string_view user_id);
  Result<model::Snippet> get(std::string_view user_id, std::string_view snippet_id);
  // A hotkey another snippet of the user holds moves to this one.
  Result<model::Snippet> create(std::string_view user_id, const model::SnippetInput& input);
  Result<model::Snippet> update(std::string_view user_id, std::string_view snippet_id,
                                const model::SnippetInput& input);
  Status remove(std::string_view user_id, std::string_view snippet_id);

 private:
  store::Database& db_;
};

}  // namespace quorl::memory
