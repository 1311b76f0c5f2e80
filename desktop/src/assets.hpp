#pragma once
// The front-end files the window shows, served from the program's own `quorl://` scheme.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorl::desktop {

// The page's origin and its entry point. Everything the window loads comes from here.
inline constexpr std::string_view kAppScheme = "quorl";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kEntryPage = "index.html";
inline constexpr std::string_view kAppEntryUri = "quorl://app/index.html";

// One file compiled into the program: its path relative to the front end's root
// ("index.html", "assets/index-1a2b.js") and its bytes, valid for the whole process.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The built front end (or, when there was none to build, a small page that checks the core).
// Generated at build time into the program's own source.
std::span<const EmbeddedFile> embedded_ui_files();

// A file ready to hand to the web view. `body` stays valid while the Asset (its `owner`)
// lives; embedded files need no owner.
struct Asset {
  std::string_view body;
  std::shared_ptr<const std::string> owner;
  std::string content_type;
};

// Where the scheme's files come from.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` is already normalised: relative, '/'-separated, no "." or ".." segment, not empty.
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// The files compiled into the program.
class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(std::span<const EmbeddedFile> files) : files_(files) {}
  std::optional<Asset> find(std::string_view path) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

// Files read from a folder at request time (used by test builds of the window).
class FolderAssets final : public AssetSource {
 public:
  explicit FolderAssets(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<Asset> find(std::string_view path) const override;

 private:
  std::filesystem::path root_;
};

// The content type for a file name, by its extension (case-insensitive); unknown extensions
// are "application/octet-stream".
std::string content_type_for(std::string_view path);

// The relative file path for the path part of a `quorl://app/...` address: percent-decoded,
// leading slash dropped, "" or a folder ("x/") meaning its index.html. None when the path
// tries to leave the root ("..") or holds a NUL byte.
std::optional<std::string> normalise_asset_path(std::string_view uri_path);

// What the scheme answers for a request path: the file when it exists, otherwise the entry
// page, so that a reload on a client-side route still starts the application. None only for
// a path that is refused outright or when even the entry page is missing.
std::optional<Asset> resolve_asset(const AssetSource& source, std::string_view uri_path);

// Percent-decoding of a URI component ("%41" -> "A"); malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace quorl::desktop
