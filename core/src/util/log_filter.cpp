/*
 * Turns a filter text into directives and finds the level recorded for a target. Filter::parse
 * cuts the text at commas, checks the items and leaves the directives sorted longest name first;
 * threshold relies on that order and takes the first one that covers the target. A bare level is
 * kept apart as the fallback, used only when no directive matches.
 */
#include "util/log_filter.hpp"

#include <algorithm>
#include <array>

namespace quorl::log {

namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Module paths: identifier segments joined by "::".
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = t.find("::", pos);
    std::string_view seg = t.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (seg.empty()) return false;
    for (char c : seg) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    // For "a::" this lands on the end of the text, so the next segment is empty and the path is
    // refused.
    pos = end + 2;
  }
}

// The character after the match must start a "::", so "quorl_core" covers "quorl_core::store" but
// not "quorl_corex".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Level>, 6> kNames{{
      {"trace", Level::Trace},
      {"debug", Level::Debug},
      {"info", Level::Info},
      {"warn", Level::Warn},
      {"error", Level::Error},
      {"off", Level::Off},
  }};
  for (const auto& [name, level] : kNames) {
    // The sizes are compared first because std::equal reads as many characters from text as name
    // has. Only text is lowered, so the table must stay in lower case.
    if (name.size() == text.size() &&
        std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) { return a == ascii_lower(b); }))
      return level;
  }
  return std::nullopt;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string_view item =
        trim_ascii(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    // One past the end stops the loop after the last item; a trailing comma just gives one more
    // empty item, skipped below.
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    any = true;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Level names win over targets here: a bare "info" sets the fallback, and the last bare
      // level stands.
      if (auto level = parse_level(item)) {
        f.fallback_ = *level;
      } else if (valid_target(item)) {
        f.directives_.emplace_back(std::string(item), Level::Trace);
      } else {
        return std::nullopt;
      }
      continue;
    }
    std::string_view target = trim_ascii(item.substr(0, eq));
    auto level = parse_level(trim_ascii(item.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    f.directives_.emplace_back(std::string(target), *level);
  }
  if (!any) return std::nullopt;
  // Longest target first; among equal targets the later directive wins (stable sort
  // keeps their order, so drop all but the last occurrence first).
  std::vector<std::pair<std::string, Level>> unique;
  // Walking backwards meets the last occurrence first: "a=info,a=debug" keeps a=debug.
  for (auto it = f.directives_.rbegin(); it != f.directives_.rend(); ++it) {
    bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto& d) { return d.first == it->first; });
    if (!seen) unique.push_back(*it);
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  f.directives_ = std::move(unique);
  return f;
}

// The result is dereferenced unchecked, so kDefaultFilter must always parse.
Filter Filter::defaults() { return *parse(kDefaultFilter); }

Level Filter::threshold(std::string_view target) const {
  for (const auto& [name, level] : directives_) {
    if (covers(name, target)) return level;
  }
  return fallback_.value_or(Level::Off);
}

}  // namespace quorl::log
