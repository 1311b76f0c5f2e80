#pragma once
// The file pane of this machine. Every function here makes blocking system calls: the
// methods run them on the pool kept for blocking work, never on the loop's threads.
//
// Paths go to the system exactly as received (the engine turns the page's text back into
// bytes with name_bytes); names and paths that come back are text by name_text, so every
// listed entry can be named again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/entries.hpp"
#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::files::local {

// What the transfer dialog asks of one path (symbolic links not followed).
struct Stat {
  std::uint64_t size = 0;
  bool is_dir = false;
  std::optional<std::int64_t> modified;
  friend bool operator==(const Stat&, const Stat&) = default;
};

// HOME when set and not empty, else the account's home; "домашний каталог не определяется".
Result<std::string> home();
std::vector<std::string> roots();  // ["/"]
// stat (following links) succeeds and names a folder.
bool is_dir(const std::string& path);

// Entries from lstat, sorted; one whose lstat fails is left out. "не читается каталог {}"
// when the folder does not open; a failing read of the next entry is the system's text alone.
Result<model::Listing> list(const std::string& path);
std::optional<Stat> stat(const std::string& path);

// Only regular files are read ("не обычный файл {}" otherwise), and never more than the
// limit plus one byte, whatever size the file claims: "не найдено {}", the size text,
// "не читается {}", and for texts "это не текстовый файл".
Result<std::string> read_text(const std::string& path);
Result<std::string> read_image(const std::string& path);

// Changes the content and nothing else (files/landing.hpp): through a temporary renamed
// into place where that keeps the file what it was (a failure halfway then leaves the old
// file), else in place; a symbolic link writes its target. A new file gets 0666 less the
// umask. "не записывается {}" (over "файл не изменён" or "файл записан не полностью —
// прежнее содержимое потеряно" when the old file was opened); "не обычный файл {}" when
// the target exists and is no regular file.
Status write_file(const std::string& path, const std::string& text);
// With every missing parent; an existing folder is success. "не создаётся каталог {}".
Status mkdir(const std::string& path);
// Creates an empty file only where nothing is (a dangling link counts as something):
// "уже существует"; "не создаётся {}".
Status touch(const std::string& path);
// POSIX rename (replaces an existing file): "не переименовывается {}" with `from`.
Status rename(const std::string& from, const std::string& to);
// lstat first ("не найдено {}"). A folder with `recursive`: breadth first, each file as its
// folder is read, then the folders deepest-found first; links are removed as links.
// Any failure: "не удаляется {path}" over the failing entry and the system's text.
Status remove(const std::string& path, bool recursive);

}  // namespace quorl::files::local
