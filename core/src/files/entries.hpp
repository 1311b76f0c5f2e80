#pragma once
// What the file panes of both sides share: the order of a listing, the kinds of entries,
// the two read limits and their texts, the relative-path join and the data URL of a picture.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/model.hpp"
#include "util/error.hpp"

namespace quorl::files {

// What a read is for: the text editor or the picture viewer. Each has its own limit; a
// file of exactly the limit is accepted.
enum class ReadFor : std::uint8_t { Editor, Viewer };

std::uint64_t read_limit(ReadFor what);  // 4,194,304 or 20,971,520 bytes
// "файл больше 4 МБ — редактор столько не откроет" / "файл больше 20 МБ — просмотр столько не откроет"
std::string too_big(ReadFor what);
// Strict UTF-8; otherwise "это не текстовый файл" (no cause).
Result<std::string> text_of(std::string bytes);

// A path whose reading or writing would not end or would not make sense (a pipe, a device,
// a socket, a folder): "не обычный файл {path}".
std::string not_regular(std::string_view path);

// The kind of an entry by the file-type bits of its mode: symlink, dir, or file for
// everything else (regular files, devices, pipes, sockets).
model::FileKind kind_of_mode(std::uint32_t mode);
inline bool is_dir_mode(std::uint32_t mode) { return (mode & 0xF000u) == 0x4000u; }
inline bool is_regular_mode(std::uint32_t mode) { return (mode & 0xF000u) == 0x8000u; }

// Folders first (symbolic links are not folders), then by the full Unicode lower-case of
// the names compared as UTF-8 bytes; equal keys keep their arrival order.
void sort_entries(std::vector<model::FileEntry>& entries);

// What an empty base stands for. On a server every path is absolute, so an empty base is
// its root ("" + "x" is "/x"); on this machine it is the current folder ("" + "x" is
// "x"), as the local copy has always read it.
enum class EmptyBase : std::uint8_t { Root, Here };

// base + "/" + each non-empty part of rel split on "/", without doubling a "/" at the end
// of what is built so far, and with `empty` deciding about a "/" in front of an empty
// base. "." and ".." are parts like any other.
std::string join_rel(std::string_view base, std::string_view rel, EmptyBase empty);

// A fresh name beside `target` for the file that stands in for it while it is written:
// "{folder}/.{name}.quorl-{12 hex}.tmp", the name cut to 100 bytes so the whole stays
// within a file-name limit. Fails only when the system gives no random bytes.
Result<std::string> temp_sibling(std::string_view target);
// The folder part of a path: "" for a bare name, "/" for a name in the root.
std::string_view parent_of(std::string_view path);

// Names and paths as text and back, so that every listed entry can be named again. Bytes
// that are no part of well-formed UTF-8 become the private-use characters U+F780..U+F7FF
// (U+F700 + the byte), which the page shows and hands back; the characters of that range
// standing in a name themselves are written as their three bytes the same way, so the
// text stays a faithful key. name_bytes undoes it (and so turns those characters, typed
// by hand, into bytes).
std::string name_text(std::string_view bytes);
std::string name_bytes(std::string_view text);

// The MIME type by the text after the last "." of the path (ASCII letters lower-cased):
// png, jpg, jpeg, gif, webp, bmp, svg, ico; "application/octet-stream" for anything else.
std::string_view mime_type(std::string_view path);
// "data:{mime};base64,{bytes in padded standard base64}".
std::string data_url(std::string_view path, std::string_view bytes);

}  // namespace quorl::files
