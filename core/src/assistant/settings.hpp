#pragma once
// A user's assistant settings and the prompts they sent, both sealed. Built over the
// store's database where it is needed; it holds nothing of its own.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "store/state.hpp"
#include "util/error.hpp"

namespace quorl::assistant {

inline constexpr std::size_t kPromptsKept = 200;

class Settings {
 public:
  explicit Settings(store::Database& db) : state_(db), db_(db) {}

  // The defaults when nothing is stored.
  Result<model::AssistantConfig> config(std::string_view user_id);
  Status save_config(std::string_view user_id, const model::AssistantConfig& config);
  // Oldest first; a stored list that does not read counts as empty.
  Result<std::vector<std::string>> history(std::string_view user_id);
  // Appends, keeping the newest kPromptsKept.
  Status remember(std::string_view user_id, std::string_view prompt);

 private:
  store::State state_;
  store::Database& db_;
};

}  // namespace quorl::assistant
