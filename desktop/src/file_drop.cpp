/*
 * Turns the raw text of a desktop drag into local paths, and one step of a drag into the JSON the
 * page receives. Neither function keeps state, so the caller holds the paths between steps and
 * passes them in for each event. An entry that fails a check is dropped by itself and the rest of
 * the list still counts.
 */
#include "file_drop.hpp"

#include <boost/json.hpp>

#include "assets.hpp"
#include "json/json.hpp"

namespace quorl::desktop {

namespace {

// Folds text but not prefix, so prefix must be given in lower case: "FILE:/a" matches "file:",
// while a prefix of "File:" would match nothing.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view phase_name(DropPhase phase) {
  switch (phase) {
    case DropPhase::Enter: return "enter";
    case DropPhase::Over: return "over";
    case DropPhase::Drop: return "drop";
    case DropPhase::Leave: return "leave";
  }
  return "leave";
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < list.size()) {
    auto end = list.find('\n', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!starts_with_ci(line, "file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !starts_with_ci(host, "localhost")) continue;
      // The prefix test alone would accept "localhost.example"; 9 is the length of "localhost".
      if (!host.empty() && host.size() != 9) continue;
      rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') continue;
    std::string path = percent_decode(rest);
    // A decoded zero byte would cut the path short wherever it is used as a C string.
    if (path.find('\0') != std::string::npos) continue;
    out.push_back(std::move(path));
  }
  return out;
}

std::string drop_event_json(DropPhase phase, const std::vector<std::string>& paths, std::int64_t x, std::int64_t y) {
  boost::json::array list;
  for (const auto& p : paths) list.emplace_back(p);
  boost::json::object position;
  position["x"] = x;
  position["y"] = y;
  boost::json::object event;
  event["type"] = phase_name(phase);
  event["paths"] = std::move(list);
  event["position"] = std::move(position);
  return json::write(event, json::Order::Declared);
}

}  // namespace quorl::desktop
