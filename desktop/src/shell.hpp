#pragma once
// The desktop window shell: the toolkit that runs the event loop and shows the page. Each
// platform has its own implementation behind this interface (GTK + WebKitGTK on Linux); the
// rest of the program never touches the toolkit.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quorl::desktop {

class AssetSource;

struct ShellConfig {
  std::string identifier = "app.quorl.desktop";
  std::string product_name = "Orvanel";
  // The web view keeps its storage (the page's localStorage) and caches under
  // <data_dir>/webview, so they survive from one launch to the next.
  std::filesystem::path data_dir;
  // Serves the page on quorl://app/. Must outlive the shell.
  const AssetSource* assets = nullptr;
  // Copies the page's console messages to the program's own output (test builds).
  bool page_console_to_stdout = false;
  // Variables of this process's environment that are for it and the web engine only: left
  // out of the environment of the programs it opens links with.
  std::vector<std::string> own_environment;
};

struct WindowSpec {
  std::string label = "main";
  std::string title = "Orvanel";
  int width = 1280;  // inner size, logical pixels
  int height = 800;
  int min_width = 900;
  int min_height = 560;
  // Runs before the page's own scripts on every load of the application's page, in its top
  // frame only and never on any other origin.
  std::string page_script;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the window is closed or the process is asked to end
  // (SIGINT, SIGTERM). `setup` runs once on the loop's thread as soon as the loop is ready,
  // before any window exists; when it fails the loop ends at once and run() returns its error.
  virtual Status run(std::function<Status(Shell&)> setup) = 0;
  // Opens the main window on the application's entry page.
  virtual Status open_window(const WindowSpec& spec) = 0;
};

// The platform's shell. Fails when the toolkit cannot start (no display to show a window on).
Result<std::unique_ptr<Shell>> make_shell(const ShellConfig& config);

}  // namespace quorl::desktop
