#include "render_mode.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace quorl::desktop {

bool gpu_render_node_present(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

namespace {

using Setting = std::pair<std::string_view, std::string_view>;

// The settings whose variable the user has not set: theirs are left as they are.
template <std::size_t N>
std::vector<std::pair<std::string, std::string>> unset_only(
    const Setting (&settings)[N], const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : settings) {
    if (!lookup(name)) out.emplace_back(name, value);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> drawing_environment(
    bool gpu, const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  if (gpu) return {};
  static constexpr Setting kCpu[] = {
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // The render node handed to the page's process: without it the engine opens an EGL
      // display in the program's own thread to ask for one, which loads the emulated GPU
      // driver there, in the way of the window's start (some 0.3-0.4 s on a busy machine).
      // There is no node to name, and nothing opens this one: the page draws without GPU
      // buffers and without WebGL.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
  };
  return unset_only(kCpu, lookup);
}

std::vector<std::pair<std::string, std::string>> engine_environment(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  static constexpr Setting kEngine[] = {
      // Bytes of new allocation between two collections of the page's script heap.
      {"JSC_gcMaxHeapSize", "3145728"},
      // Every collection looks at the whole heap, not only at what is new since the last one.
      {"JSC_useGenerationalGC", "false"},
      // No optimising compiler's top tier: compiling the widget's hot loops in the first
      // second of a flood took about 10 MiB of the page process, and its code held about 5
      // MiB more afterwards, for no output drawn sooner (the next tier down runs them as
      // fast as the page is paced).
      {"JSC_useFTLJIT", "false"},
  };
  return unset_only(kEngine, lookup);
}

std::vector<std::string> apply_drawing_environment() {
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  std::vector<std::string> set;
  auto vars = drawing_environment(gpu_render_node_present(), lookup);
  for (auto& var : engine_environment(lookup)) vars.push_back(std::move(var));
  for (const auto& [name, value] : vars) {
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) set.push_back(name);
  }
  return set;
}

}  // namespace quorl::desktop
