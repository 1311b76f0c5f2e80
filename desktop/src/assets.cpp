/*
 * Turns the path of a page request into the bytes and content type to serve. resolve_asset first
 * has the path decoded and normalised, then asks the given source for that file and, when it is
 * missing, for the entry page. Both sources match the cleaned relative path, so they rely on
 * normalisation having run before them.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace quorl::desktop {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as it is. "%zz" also passes
    // through, because hex_value gives -1 for a non-digit.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
  // "v1.2/readme" has none.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), lower);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> normalise_asset_path(std::string_view uri_path) {
  // Decoding comes before the split, so "%2e%2e" is refused like ".." and "%2F" separates
  // segments. A backslash is refused as well, which leaves '/' as the sole separator to check.
  const std::string decoded = percent_decode(uri_path);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  bool folder = true;  // "" and "x/" name a folder
  // The bound is inclusive so that the empty segment after a trailing slash is seen: "x/" yields
  // "x", then "", and ends as "x/index.html".
  while (pos <= decoded.size()) {
    const auto next = std::min(decoded.find('/', pos), decoded.size());
    const std::string_view seg(decoded.data() + pos, next - pos);
    pos = next + 1;
    if (seg.empty() || seg == ".") {
      folder = true;
      continue;
    }
    if (seg == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
    folder = false;
  }
  if (folder) {
    if (!out.empty()) out.push_back('/');
    out.append(kEntryPage);
  }
  return out;
}

std::optional<Asset> resolve_asset(const AssetSource& source, std::string_view uri_path) {
  const auto path = normalise_asset_path(uri_path);
  if (!path) return std::nullopt;
  if (auto found = source.find(*path)) return found;
  return source.find(kEntryPage);
}

std::optional<Asset> EmbeddedAssets::find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return Asset{f.bytes, nullptr, content_type_for(path)};
  }
  return std::nullopt;
}

std::optional<Asset> FolderAssets::find(std::string_view path) const {
  const auto file = root_ / std::filesystem::path(std::string(path));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto owner = std::make_shared<const std::string>(std::move(text).str());
  // The view points into the heap string held by the shared pointer. Moving the pointer into the
  // Asset does not move that string, so the view stays valid.
  std::string_view body = *owner;
  return Asset{body, std::move(owner), content_type_for(path)};
}

}  // namespace quorl::desktop
