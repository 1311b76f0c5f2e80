/*
 * Builds the shell command that prints a remote host's history files and turns its output back
 * into entries. The command puts a marker line with the path before each file; `parse` cuts the
 * output at those lines, and `parse_file` picks the fish, zsh or plain format from the path's
 * ending. Each file's entries are reversed to put the last line first, then `dedup` keeps the
 * first of equal commands, so the latest use in the earliest listed file survives. Files stay in
 * output order and are not merged by time.
 */
#include "ssh/remote_history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

namespace quorl::ssh::history {

namespace {

// Unicode White_Space, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Starts the table over after each removal, since different spaces may be mixed. An entry is
// matched whole, so a multi-byte space is not cut in half.
std::string_view trim_end(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto ws : kWhiteSpace) {
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

std::string_view trim_start(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto ws : kWhiteSpace) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_start(trim_end(s)); }

bool blank(std::string_view s) { return trim(s).empty(); }

// Trims only the end, so leading spaces stay part of the command; a blank command adds nothing.
void push_entry(std::vector<model::RemoteHistoryEntry>& out, std::string_view command,
                std::optional<std::int64_t> at, std::string_view source) {
  auto cmd = trim_end(command);
  if (cmd.empty()) return;
  out.push_back(model::RemoteHistoryEntry{std::string(cmd), at, std::string(source)});
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// Doubled braces are fmt's escape for the shell's own. $HISTFILE may name one of the other files,
// which is then printed twice; `dedup` removes the repeats.
std::string remote_command(std::uint64_t limit) {
  return fmt::format(
      "sh -c 'for f in \"$HISTFILE\" \"$HOME/.bash_history\" \"$HOME/.zsh_history\" "
      "\"$HOME/.local/share/fish/fish_history\"; do [ -n \"$f\" ] && [ -r \"$f\" ] && "
      "{{ printf \"{}%s\\n\" \"$f\"; tail -n {} \"$f\"; }}; done'",
      kMarker, limit);
}

std::optional<std::int64_t> read_time_stamp(std::string_view text) {
  bool negative = false;
  // from_chars accepts a minus but not a plus, so the sign is taken off here and only a minus is
  // put back.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read the digits with the sign so that the most negative value fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits beyond the int64 range give nullopt, not a clamped value.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<model::RemoteHistoryEntry> parse_file(std::string_view name, const std::vector<std::string_view>& lines) {
  std::vector<model::RemoteHistoryEntry> out;
  if (name.ends_with("fish_history")) {
    for (auto line : lines) {
      if (line.starts_with("- cmd: ")) {
        push_entry(out, line.substr(7), std::nullopt, name);
        continue;
      }
      auto t = trim(line);
      if (t.starts_with("when: ")) {
        auto ts = read_time_stamp(trim(t.substr(6)));
        if (ts && !out.empty()) out.back().at = ts;
      }
    }
  } else if (name.ends_with(".zsh_history")) {
    for (auto line : lines) {
      if (line.starts_with(": ")) {
        auto rest = line.substr(2);
        auto semi = rest.find(';');
        if (semi != std::string_view::npos) {
          auto head = rest.substr(0, semi);
          // For ": 1700000000:0;ls -la" the head is "1700000000:0", so the time is 1700000000 and
          // the command "ls -la".
          auto ts = read_time_stamp(trim(head.substr(0, head.find(':'))));
          if (ts) {
            push_entry(out, rest.substr(semi + 1), ts, name);
            continue;
          }
        }
      }
      // A line without a stamp of its own continues the entry before it, as in a multi-line
      // command. Blank ones go to push_entry, which drops them.
      if (!out.empty() && !blank(line)) {
        out.back().command += '\n';
        out.back().command += line;
      } else {
        push_entry(out, line, std::nullopt, name);
      }
    }
  } else {
    std::optional<std::int64_t> pending;
    for (auto line : lines) {
      if (line.starts_with("#")) {
        // A # line counts as a time only if the rest is a number; "# note" is kept as a command.
        if (auto ts = read_time_stamp(trim(line.substr(1)))) {
          pending = ts;
          continue;
        }
      }
      push_entry(out, line, pending, name);
      // A time belongs to the next line only, so it is cleared even when that line was blank.
      pending.reset();
    }
  }
  return out;
}

void dedup(std::vector<model::RemoteHistoryEntry>& entries) {
  std::unordered_set<std::string> seen;
  std::vector<model::RemoteHistoryEntry> kept;
  kept.reserve(entries.size());
  for (auto& e : entries)
    if (seen.insert(e.command).second) kept.push_back(std::move(e));
  entries = std::move(kept);
}

std::vector<model::RemoteHistoryEntry> parse(std::string_view output) {
  std::vector<model::RemoteHistoryEntry> result;
  std::string name;
  std::vector<std::string_view> lines;
  auto close_section = [&] {
    // Lines before the first marker, such as a login banner, have no name and are discarded.
    if (!name.empty() && !lines.empty()) {
      auto entries = parse_file(name, lines);
      std::reverse(entries.begin(), entries.end());
      for (auto& e : entries) result.push_back(std::move(e));
    }
    lines.clear();
  };
  for (auto line : split_lines(output)) {
    if (line.size() >= kMarker.size() && line.starts_with(kMarker)) {
      close_section();
      name = std::string(trim(line.substr(kMarker.size())));
      continue;
    }
    lines.push_back(line);
  }
  close_section();
  dedup(result);
  return result;
}

}  // namespace quorl::ssh::history
