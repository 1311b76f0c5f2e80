#pragma once
// Reply forms of the records: the JSON objects the front end receives. An absent value
// leaves its key out (never null); secrets are never part of a form. The objects are
// generic values: the reply writer puts their keys in ascending byte order
// (json::write with Order::Sorted), nested ones included.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "records/model.hpp"

namespace quorl::model {

// "rwxr-xr-x" for 0o755: the nine permission bits only (no s or t letters).
std::string mode_to_rwx(std::uint32_t mode);

// The assistant's records as written to the page and to the AI gateways. None of them
// fails: a figure that is missing or not finite is written as null.
json::Value to_json(const AssistantMessage& m);  // {role, content}
json::Value to_json(const AssistantModel& m);    // {id, name}
json::Value to_json(const AssistantBalance& b);  // {spent, left, granted, source, currency}

}  // namespace quorl::model

namespace quorl::records {

json::Value form(const model::Host& host);
json::Value form(const model::Profile& profile);
json::Value form(const model::Snippet& snippet);
json::Value form(const model::ForwardRule& rule, const model::ForwardState& state);
json::Value form(const model::HistoryEntry& entry);
json::Value form(const model::RemoteHistoryEntry& entry);
json::Value form(const model::Place& place);
json::Value form(const model::Transfer& transfer);
json::Value form(const model::FileEntry& entry);
json::Value form(const model::Listing& listing);
json::Value form(const model::NetRule& rule);
json::Value form(const model::HostGroup& group);
json::Value form(const model::Proxy& proxy);
json::Value form(const model::User& user);
json::Value form(const model::SavedProxy& saved);
json::Value form(const model::system_proxy::Config& config);
json::Value form(const model::system_proxy::Entry& entry);

// The reply form of a list of hosts written straight to text, without a tree: the bytes
// json::write(form(hosts), json::Order::Sorted) gives (keys in byte order), at a fraction
// of the time and memory for a catalogue of thousands. Add hosts one by one, then take
// the whole list as a prewritten value (json::prewritten). `expected` hosts are given room
// up front: a text that grows copies itself, and fresh pages are dear.
class HostListText {
 public:
  explicit HostListText(std::size_t expected = 0);
  void add(const model::Host& host);
  json::Value take() &&;

 private:
  json::Value text_;
  std::size_t count_ = 0;
};

// A list of records becomes an array of their forms, in list order.
template <class T>
json::Value form(const std::vector<T>& list) {
  boost::json::array a;
  a.reserve(list.size());
  for (const T& x : list) a.push_back(form(x));
  return a;
}

}  // namespace quorl::records
