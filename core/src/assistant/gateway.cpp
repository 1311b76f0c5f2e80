#include "assistant/gateway.hpp"

#include <algorithm>

#include "records/forms.hpp"
#include "util/text.hpp"

namespace quorl::assistant {

using records::custom;
using records::Node;
using records::optional;
using records::Presence;
using records::read_number;
using records::Reader;
using records::RecordSpec;
using records::required;
using records::with_default;

namespace {

// A number that is 0 when absent.
template <class T>
records::FieldSpec<T> number(std::string_view key, double T::*member) {
  return custom<T>(
      key, Presence::Default, [member](T& t, const Node& n, Reader& r) { return read_number(n, t.*member, r); },
      [member](T& t) { t.*member = 0; });
}

// A number that may be absent or null.
template <class T>
records::FieldSpec<T> maybe_number(std::string_view key, std::optional<double> T::*member) {
  return custom<T>(key, Presence::Optional, [member](T& t, const Node& n, Reader& r) {
    double v = 0;
    if (!read_number(n, v, r)) return false;
    t.*member = v;
    return true;
  });
}

}  // namespace

const RecordSpec<ChoiceMessage>& record_spec(std::type_identity<ChoiceMessage>) {
  static const RecordSpec<ChoiceMessage> spec{"ChoiceMessage", {optional("content", &ChoiceMessage::content)}};
  return spec;
}

const RecordSpec<Choice>& record_spec(std::type_identity<Choice>) {
  static const RecordSpec<Choice> spec{"Choice", {required("message", &Choice::message)}};
  return spec;
}

const RecordSpec<ChatResponse>& record_spec(std::type_identity<ChatResponse>) {
  static const RecordSpec<ChatResponse> spec{
      "ChatResponse", {with_default("choices", &ChatResponse::choices, std::vector<Choice>{})}};
  return spec;
}

const RecordSpec<ModelRow>& record_spec(std::type_identity<ModelRow>) {
  static const RecordSpec<ModelRow> spec{"ModelRow",
                                         {required("id", &ModelRow::id), optional("name", &ModelRow::name)}};
  return spec;
}

const RecordSpec<Models>& record_spec(std::type_identity<Models>) {
  static const RecordSpec<Models> spec{"Models", {with_default("data", &Models::data, std::vector<ModelRow>{})}};
  return spec;
}

const RecordSpec<CreditsData>& record_spec(std::type_identity<CreditsData>) {
  static const RecordSpec<CreditsData> spec{
      "CreditsData", {number("total_credits", &CreditsData::total_credits), number("total_usage", &CreditsData::total_usage)}};
  return spec;
}

const RecordSpec<Credits>& record_spec(std::type_identity<Credits>) {
  static const RecordSpec<Credits> spec{"Credits", {required("data", &Credits::data)}};
  return spec;
}

const RecordSpec<KeyData>& record_spec(std::type_identity<KeyData>) {
  static const RecordSpec<KeyData> spec{"KeyData",
                                        {number("usage", &KeyData::usage), maybe_number("limit", &KeyData::limit),
                                         maybe_number("limit_remaining", &KeyData::limit_remaining)}};
  return spec;
}

const RecordSpec<KeyInfo>& record_spec(std::type_identity<KeyInfo>) {
  static const RecordSpec<KeyInfo> spec{"KeyInfo", {required("data", &KeyInfo::data)}};
  return spec;
}

const RecordSpec<BalanceResponse>& record_spec(std::type_identity<BalanceResponse>) {
  static const RecordSpec<BalanceResponse> spec{
      "BalanceResponse",
      {custom<BalanceResponse>("balance", Presence::Required, [](BalanceResponse& b, const Node& n, Reader& r) {
        return read_number(n, b.balance, r);
      })}};
  return spec;
}

json::Value chat_body(const std::string& model, std::span<const Message> messages, bool reasoning) {
  json::Array list;
  list.reserve(messages.size());
  for (const auto& m : messages) list.push_back(model::to_json(m));
  json::Object body;
  body["model"] = model;
  body["messages"] = std::move(list);
  if (reasoning) {
    json::Object on;
    on["enabled"] = true;
    body["reasoning"] = std::move(on);
  }
  return body;
}

std::string first_answer(const ChatResponse& reply) {
  if (reply.choices.empty()) return {};
  const auto& content = reply.choices.front().message.content;
  if (!content) return {};
  return std::string(util::trim(*content));
}

std::vector<Model> model_list(Models rows) {
  struct Keyed {
    std::string key;
    Model model;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.data.size());
  for (auto& row : rows.data) {
    Model m;
    m.name = row.name ? std::move(*row.name) : row.id;
    m.id = std::move(row.id);
    keyed.push_back({util::to_lower(m.name), std::move(m)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<Model> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.model));
  return out;
}

}  // namespace quorl::assistant
