#pragma once
// Whether the web view should draw with the GPU.
#include <filesystem>

namespace quorl::desktop {

// True when `dri_dir` holds a GPU render node ("renderD128", ...) that this process may open
// for reading and writing. Without one the web engine's accelerated path runs on an emulated
// GPU: on such machines it added about a second before the first frame and some 140 MiB to
// the page's process, so the view then draws on the CPU instead.
bool gpu_render_node_present(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace quorl::desktop
