/*
 * Holds the string and ordering rules that listing, opening and replacing files rely on. The
 * functions keep no state between calls, and paths are split on "/" as plain text without asking
 * whether anything exists; only temp_sibling needs the system, for random bytes. name_text and
 * name_bytes are inverses built on one byte mapping, so a change to either has to be made in both.
 */
#include "files/entries.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/system_random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::files {

// These are 4 and 20 times 1,048,576; too_big spells out the same figures, so the two change
// together.
std::uint64_t read_limit(ReadFor what) { return what == ReadFor::Editor ? 4'194'304u : 20'971'520u; }

std::string too_big(ReadFor what) {
  if (what == ReadFor::Editor) return fmt::format("файл больше {} МБ — редактор столько не откроет", 4);
  return fmt::format("файл больше {} МБ — просмотр столько не откроет", 20);
}

Result<std::string> text_of(std::string bytes) {
  if (!util::is_utf8(bytes)) return fail("это не текстовый файл");
  return bytes;
}

std::string not_regular(std::string_view path) { return fmt::format("не обычный файл {}", path); }

model::FileKind kind_of_mode(std::uint32_t mode) {
  // The mask drops the permission bits: 0x41ED (octal 040755) leaves 0x4000, a folder.
  switch (mode & 0xF000u) {
    case 0xA000u: return model::FileKind::Symlink;
    case 0x4000u: return model::FileKind::Dir;
    default: return model::FileKind::File;
  }
}

void sort_entries(std::vector<model::FileEntry>& entries) {
  // Names are lower-cased once here rather than in each comparison, and `at` remembers the entry's
  // place so that only these small keys are sorted.
  struct Key {
    bool dir;
    std::string lower;
    std::size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.push_back({entries[i].kind == model::FileKind::Dir, util::to_lower(entries[i].name), i});
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), which is
  // the order of code points for UTF-8.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.dir != b.dir) return a.dir;
    return a.lower < b.lower;
  });
  std::vector<model::FileEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs in exactly one key, so no entry is moved from twice.
  for (auto& k : keys) sorted.push_back(std::move(entries[k.at]));
  entries = std::move(sorted);
}

// "/srv/" with "a//b/" gives "/srv/a/b": the empty parts are skipped. An empty rel returns the
// base untouched, even an empty one under Root.
std::string join_rel(std::string_view base, std::string_view rel, EmptyBase empty) {
  std::string out(base);
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    auto slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    auto part = rel.substr(pos, slash - pos);
    if (!part.empty()) {
      // The emptiness test comes first because back() needs a character. From an empty base "x/y"
      // becomes "/x/y" under Root and "x/y" under Here, where only the first part goes without a
      // slash.
      if (out.empty() ? empty == EmptyBase::Root : out.back() != '/') out += '/';
      out += part;
    }
    pos = slash + 1;
  }
  return out;
}

std::string_view parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // For "/etc" the general cut below would give "", which means a bare name, not the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> temp_sibling(std::string_view target) {
  std::uint8_t random[6];
  QTRY(util::system_random(random));
  auto slash = target.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : target.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (name.size() > 100) name = name.substr(0, 100);
  // `folder` still ends with its slash, so "/srv/a.txt" gives "/srv/.a.txt.quorl-", 12 hex digits
  // and ".tmp". landing::is_temp_name matches exactly this shape; if the two differ, stale
  // temporaries are no longer recognised and swept.
  return fmt::format("{}.{}.quorl-{}.tmp", folder, name, util::encode_hex(ByteView(random, sizeof random)));
}

namespace {

constexpr char32_t kByteBase = 0xF700;

// The range starts at 0x80 because lower bytes are ASCII and well-formed on their own.
bool stands_for_byte(char32_t c) { return c >= kByteBase + 0x80 && c <= kByteBase + 0xFF; }

}  // namespace

std::string name_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto step = util::next_code_point(bytes, pos);
    // A genuine U+F780 (bytes EF 9E 80) is escaped too, as U+F7EF U+F79E U+F780; copied as it is,
    // name_bytes would turn it into the single byte 80.
    if (step.valid && !stands_for_byte(step.code_point)) {
      out.append(bytes.substr(pos, step.length));
    } else {
      for (std::size_t i = 0; i < step.length; ++i)
        util::append_utf8(out, kByteBase + static_cast<unsigned char>(bytes[pos + i]));
    }
    pos += step.length;
  }
  return out;
}

std::string name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = util::next_code_point(text, pos);
    // U+F7E9 becomes the byte E9, so the result need not be UTF-8.
    if (step.valid && stands_for_byte(step.code_point))
      out.push_back(static_cast<char>(step.code_point - kByteBase));
    else
      out.append(text.substr(pos, step.length));
    pos += step.length;
  }
  return out;
}

std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the whole path is the extension, so a file called just "png" counts as a
  // picture.
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

std::string data_url(std::string_view path, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime_type(path), util::encode_base64(bytes));
}

}  // namespace quorl::files
