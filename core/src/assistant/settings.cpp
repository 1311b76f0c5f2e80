#include "assistant/settings.hpp"

#include "store/database.hpp"
#include "store/record_text.hpp"

namespace quorl::assistant {
namespace {

constexpr std::string_view kAssistant = "assistant";
constexpr std::string_view kAssistantHistory = "assistant_history";

// A prompt list that does not read counts as empty.
std::vector<std::string> prompt_list(std::string_view text) {
  return store::record_text::read_text_list(text).value_or(std::vector<std::string>{});
}

}  // namespace

Result<model::AssistantConfig> Settings::config(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kAssistant));
  if (!plain) return model::AssistantConfig{};
  return store::record_text::read_assistant_config(plain->view());
}

Status Settings::save_config(std::string_view user_id, const model::AssistantConfig& config) {
  Secret text(store::record_text::write(config));
  return state_.set_sealed(user_id, kAssistant, text.view());
}

Result<std::vector<std::string>> Settings::history(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kAssistantHistory));
  if (!plain) return std::vector<std::string>{};
  return prompt_list(plain->view());
}

Status Settings::remember(std::string_view user_id, std::string_view prompt) {
  // Read, append and write under one hold of the mutex so that two prompts remembered
  // at once both stay.
  auto g = QTRY(db_.lock());
  std::vector<std::string> prompts;
  if (auto stored = QTRY(store::State::read(g.sql(), user_id, kAssistantHistory))) {
    auto plain = QTRY(state_.unseal(*stored));
    prompts = prompt_list(plain.view());
  }
  prompts.emplace_back(prompt);
  if (prompts.size() > kPromptsKept)
    prompts.erase(prompts.begin(), prompts.end() - static_cast<std::ptrdiff_t>(kPromptsKept));
  Secret text(store::record_text::write_text_list(prompts));
  return store::State::write(g.sql(), user_id, kAssistantHistory, QTRY(state_.seal(text.view())));
}

}  // namespace quorl::assistant
