#pragma once
// What the window runs in the page before the page's own scripts.
//
// The start script hands the page its core:
//     window.__QUORL_LOCAL__ = {"port":43117,"token":"<64 hex digits>"};
//
// Right after it comes the desktop bridge, `window.__QUORL_DESKTOP__`, whose presence alone
// tells the page that it runs inside the desktop window. Its shape (frozen, read-only):
//
//   invoke(command, args)  -> Promise<unknown>
//       Runs a native command. The only one is "save_file" {path, content}: resolves to null,
//       rejects with Error("Не удалось сохранить файл: {system's text}"). Any other name
//       rejects with Error("команда {name} не разрешена: окну доступна только save_file").
//   saveDialog({defaultPath, filters: [{name, extensions: [..]}]}) -> Promise<string | null>
//       The native save dialog (asks before replacing a file); the chosen path, or null when
//       the user cancelled.
//   minimize(), toggleMaximize(), close(), startDragging()   -> void
//       startDragging() belongs in a left-button mousedown handler: it moves the window with
//       the pointer from that press.
//   isMaximized()          -> Promise<boolean>
//   onFileDrop(listener)   -> () => void (removes the listener)
//       Files dragged in from the desktop: listener({type, paths, position}) with type
//       "enter" | "over" | "drop" | "leave", the files' absolute paths, and position {x, y}
//       in device pixels from the top-left of the page (divide by devicePixelRatio for CSS
//       pixels). Such drops never reach the page as DOM drop events.
//
// Both are given only to the top frame of the application's own origin (quorl://app).
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::desktop {

// "window.__QUORL_LOCAL__ = " + {"port":N,"token":"..."} + ";" exactly.
std::string start_script(std::uint16_t port, std::string_view token);

// The start script followed by the bridge's page side.
std::string page_script(std::uint16_t port, std::string_view token);

// The name of the message channel the page side posts to
// (window.webkit.messageHandlers.<name>.postMessage(jsonText)).
inline constexpr const char* kBridgeChannel = "quorl";

}  // namespace quorl::desktop
