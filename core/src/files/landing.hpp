#pragma once
// How new content reaches a path, for saves and transfers alike, on this machine and over
// SFTP. A write changes the file's content and nothing else.
//
// A path that is a symbolic link (or a chain of them) is written at its end, as editors
// do: the link stays a link. (A file of a tree copy is written at its own name instead:
// open_local_in, where a link found there is replaced, its target untouched.) The content
// goes into a temporary sibling renamed onto the file once complete (so a failure or a
// cancel never leaves half a file) only where that rename keeps everything the file was:
// one link (a rename would split hard links; over SFTP the count is read from the
// listing's ls-like long name, and a server that writes none gets every existing file
// written in place), no extended attributes here (ACLs, capabilities), and the temporary
// given the old owner and group — which succeeds only for the owner (with a group of
// theirs) or a privileged user, exactly those a sticky folder lets replace the file.
// Otherwise, and where the folder refuses the temporary, the file itself is written:
// owner, group, mode and links stay by construction. In place, the new bytes go over the
// old from the start and the file is cut to their length once all are written (not
// truncated first): a copy whose destination turns out to be its own source (a hard link,
// or the same file reached over another connection) then writes each byte back as it was
// read, and loses nothing.
//
// Nobody else reads what a temporary holds before it is in place: it is made private
// (0600, or the old mode where that is stricter; over SFTP the same where a file is
// replaced) before it holds a byte, and gets its full mode only after the content, which
// also keeps the set-user-id bit of one's own file (a write by anyone but root clears it).
//
// Temporaries left by a crash or a dropped connection (".NAME.quorl-HEX.tmp") are removed
// when a temporary is next made in their folder, once unchanged for kStaleAfter by the
// folder's own clock and not being written by this process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "files/transfer_sftp.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace quorl::files::landing {

// The bare refusals; each caller puts its own message in front.
inline constexpr const char* kIsFolder = "это каталог";
inline constexpr const char* kNotRegular = "не обычный файл";

inline constexpr std::chrono::seconds kStaleAfter{600};
inline constexpr int kMaxLinkHops = 40;

// ".{name}.quorl-{12 lower-case hex}.tmp", as temp_sibling makes them.
bool is_temp_name(std::string_view name);

// ---- this machine (blocking) ----------------------------------------------------------

// What a write that failed after its file was opened left of the old file, to go between
// the caller's message and the cause.
inline constexpr const char* kUnchanged = "файл не изменён";
inline constexpr const char* kPartlyWritten = "файл записан не полностью — прежнее содержимое потеряно";
// What a failed write left of a file that was there, and the words that tell it.
enum class Left { Unchanged, PartlyWritten };
inline std::string text_of(Left left) { return left == Left::Unchanged ? kUnchanged : kPartlyWritten; }

struct Local {
  Fd fd;                            // open for writing, at offset 0; written in order
  std::string target;               // the path after its links
  std::optional<std::string> temp;  // the temporary renamed onto target; none: in place
  std::shared_ptr<const Fd> dir;    // the folder both are in, held open
  std::optional<mode_t> mode;       // set once the content is in
  bool existed = false;             // there was a file (or a link) at target
  bool cut = false;                 // in place: the old file was cut to the new length
};

// Errors are bare (the system's text, kIsFolder, kNotRegular). `fresh`: the path is in a
// folder the caller made itself moments ago, so there is nothing to follow, keep or sweep
// and the temporary is made at once.
Result<Local> open_local(const std::string& path, bool fresh = false);
// The same for a file of a tree copy: `path` (its full path, as shown) is made and opened
// at its own name in the open folder `dir`, without following anything.
Result<Local> open_local_in(std::shared_ptr<const Fd> dir, const std::string& path, bool fresh);
// A folder opened to make and open files in (a path the person chose: links followed).
Result<std::shared_ptr<const Fd>> open_folder(const std::string& path);
// Complete: in place, the file cut at the descriptor's offset; (fsync when `sync`), close
// (unless closed already — so in place only before the close), and for a temporary the
// rename and the folder's sync.
Status place_local(Local& l, bool sync);
// Failed or cancelled: the temporary goes; a file written in place keeps what it got.
void discard_local(Local& l);
// Before the discard: what the failure left, or none when there was no file.
std::optional<Left> left_behind(const Local& l);

// ---- SFTP -------------------------------------------------------------------------------

// What one folder of the destination looked like: the names known to have one link, and
// our temporaries in it with their times. A transfer keeps the look of the folder it
// writes in; a save makes a fresh one.
struct FolderLook {
  std::string folder;
  bool looked = false;
  bool swept = false;
  std::unordered_set<std::string> single;
  std::vector<std::pair<std::string, std::uint32_t>> temps;
};

struct Remote {
  std::string handle;               // open for writing; in place, cut to length by the caller
  std::string target;
  std::optional<std::string> temp;  // none: in place
  // The permission bits the caller sets once the content is in (before the close): for a
  // temporary the old file's (its failure fails the write); in place only where the write
  // clears set-id bits, and then a refusal is no failure (the owner alone may set them).
  std::optional<std::uint32_t> mode;
  bool existed = false;             // there was a file at target
};
// What a failed write left of the old file (as for Local); `touched`: a write or the cut
// was sent in place.
std::optional<Left> left_behind(const Remote& r, bool touched);

// Errors are bare, as above. `stop` may be none. `follow`: a link at `path` is written at
// its end (a save); else, for a file of a tree, it is replaced.
boost::asio::awaitable<Result<Remote>> open_remote(transfer::sftp::Session& s, std::string path, FolderLook& look,
                                                   transfer::sftp::StopPtr stop, bool follow = true);
// The same for a path in a folder the caller made itself moments ago: nothing there to
// follow, keep or sweep, so the temporary is opened at once (one request).
boost::asio::awaitable<Result<Remote>> open_remote_fresh(transfer::sftp::Session& s, std::string path,
                                                         transfer::sftp::StopPtr stop);
// The temporary (closed by the caller's place) and its rename: this process no longer
// writes it.
void release_temp(const std::string& temp);

// The end of a chain of symbolic links on a server (which may not exist yet), with its
// lstat when there is one.
struct Found {
  std::string target;
  std::optional<ssh::sftp::Attrs> attrs;
};
boost::asio::awaitable<Result<Found>> remote_target(transfer::sftp::Session& s, std::string path,
                                                          transfer::sftp::StopPtr stop);

}  // namespace quorl::files::landing
