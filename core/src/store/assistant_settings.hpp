#pragma once
// A user's assistant settings and the prompts they sent, both sealed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "store/state.hpp"
#include "util/error.hpp"

namespace quorl::store {

inline constexpr std::size_t kAssistantPromptsKept = 200;

class AssistantSettings {
 public:
  explicit AssistantSettings(Database& db) : state_(db), db_(db) {}

  // The defaults when nothing is stored.
  Result<model::AssistantConfig> config(std::string_view user_id);
  Status save_config(std::string_view user_id, const model::AssistantConfig& config);
  // Oldest first; a stored list that does not read counts as empty.
  Result<std::vector<std::string>> history(std::string_view user_id);
  // Appends, keeping the newest kAssistantPromptsKept.
  Status remember(std::string_view user_id, std::string_view prompt);

 private:
  State state_;
  Database& db_;
};

}  // namespace quorl::store
