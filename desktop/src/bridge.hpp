#pragma once
// The program's side of the page's desktop bridge (see start_script.hpp for the page side):
// reads one posted message, runs it against the window, and writes the script that answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "util/error.hpp"

namespace quorl::desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json"
};

struct SaveDialogOptions {
  std::string default_path;  // a file name, or a path whose folder the dialog opens in
  std::vector<FileFilter> filters;
};

// What the page may do to its window. Implemented by each platform's window shell.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  virtual void close() = 0;
  // Moves the window with the pointer, from the mouse press the page is handling.
  virtual void start_dragging() = 0;
  // Shows the native save dialog; `done` gets the chosen path, or none when cancelled.
  virtual void save_dialog(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

// Runs a native command by name. The program knows only "save_file" {path, content};
// every other name is refused.
Result<json::Value> run_command(std::string_view name, const json::Value& args);

// Reads the dialog's options as the page passes them; missing or mistyped parts are left
// empty rather than refused, the dialog works without them.
SaveDialogOptions read_save_dialog_options(const json::Value& args);

// The script that settles the page's pending call `id`.
std::string reply_script(std::int64_t id, const Result<json::Value>& result);

// The script that hands one event object (JSON text) to the page's listeners.
std::string event_script(std::string_view event_json);

// Handles one message posted by the page: {"id": N, "op": "...", "args": ...}. `send` gets the
// reply script, exactly once per message with an id; later for the save dialog, which
// waits for the user. A message without an id is dropped (nobody could receive the answer).
void handle_bridge_message(std::string_view text, WindowControls& window,
                           std::function<void(std::string script)> send);

}  // namespace quorl::desktop
