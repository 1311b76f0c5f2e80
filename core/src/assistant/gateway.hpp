#pragma once
// What the two AI gateway clients share: the conversation, model and balance records,
// the gateways' reply records, the chat request, and the order of model lists.
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "json/json.hpp"
#include "records/accounts.hpp"
#include "records/reader.hpp"

namespace quorl::assistant {

using Message = model::AssistantMessage;
using Model = model::AssistantModel;
using Balance = model::AssistantBalance;

// Reply records of the gateways. Keys a record does not know are skipped; numbers are read
// as doubles; null counts as absent only where a field is optional.
struct ChoiceMessage {
  std::optional<std::string> content;
};
struct Choice {
  ChoiceMessage message;
};
struct ChatResponse {
  std::vector<Choice> choices;
};
struct ModelRow {
  std::string id;
  std::optional<std::string> name;
};
struct Models {
  std::vector<ModelRow> data;
};
struct CreditsData {
  double total_credits = 0;
  double total_usage = 0;
};
struct Credits {
  CreditsData data;
};
struct KeyData {
  double usage = 0;
  std::optional<double> limit;
  std::optional<double> limit_remaining;
};
struct KeyInfo {
  KeyData data;
};
struct BalanceResponse {
  double balance = 0;
};

const records::RecordSpec<ChoiceMessage>& record_spec(std::type_identity<ChoiceMessage>);
const records::RecordSpec<Choice>& record_spec(std::type_identity<Choice>);
const records::RecordSpec<ChatResponse>& record_spec(std::type_identity<ChatResponse>);
const records::RecordSpec<ModelRow>& record_spec(std::type_identity<ModelRow>);
const records::RecordSpec<Models>& record_spec(std::type_identity<Models>);
const records::RecordSpec<CreditsData>& record_spec(std::type_identity<CreditsData>);
const records::RecordSpec<Credits>& record_spec(std::type_identity<Credits>);
const records::RecordSpec<KeyData>& record_spec(std::type_identity<KeyData>);
const records::RecordSpec<KeyInfo>& record_spec(std::type_identity<KeyInfo>);
const records::RecordSpec<BalanceResponse>& record_spec(std::type_identity<BalanceResponse>);

// The chat request: {messages, model} and, when asked for, reasoning {enabled: true}.
json::Value chat_body(const std::string& model, std::span<const Message> messages, bool reasoning);

// The first choice's content trimmed of white space; empty when there is no choice or it
// has no content. Later choices are never looked at.
std::string first_answer(const ChatResponse& reply);

// The rows as models in display order: a row without a name is named by its id; sorted
// stably by the lower-cased name, compared byte by byte.
std::vector<Model> model_list(Models rows);

inline constexpr std::string_view kEmptyAnswer = "Модель ответила пустотой — попробуйте ещё раз";

}  // namespace quorl::assistant
