#pragma once
// The desktop program: data folder and logging, the window shell, the embedded core server on
// the loopback interface with a fresh core token, and the one main window on the front end.
#include <optional>

#include "server.hpp"
#include "shell.hpp"
#include "util/error.hpp"

namespace quorl::desktop {

class AssetSource;

struct ProgramOptions {
  const AssetSource* assets = nullptr;  // what the window serves on quorl://app/
  bool page_console_to_stdout = false;
};

// The program's entry. Returns the process's exit status: 0 after the window closed,
// 101 when the shell's configuration cannot be built, 1 when the shell cannot start
// ("не удалось запустить окно: ...") or the set-up step fails (its error's full text).
int main(const ProgramOptions& options);

// The set-up step, on the shell's thread before any window exists: draws the core token,
// starts the core server on 127.0.0.1:0 (local, with the local user), logs the bound port and
// opens the main window with the start script. The running server is left in `server`.
Status setup(Shell& shell, std::optional<server::Server>& server);

}  // namespace quorl::desktop
