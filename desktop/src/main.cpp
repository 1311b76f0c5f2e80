// quorl: the desktop program. The window always shows the front end compiled into it.
#include "app.hpp"
#include "assets.hpp"

int main() {
  const quorl::desktop::EmbeddedAssets assets(quorl::desktop::embedded_ui_files());
  quorl::desktop::ProgramOptions options;
  options.assets = &assets;
  return quorl::desktop::main(options);
}
