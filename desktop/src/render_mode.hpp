#pragma once
// Whether the web view should draw with the GPU, and what the toolkit and the web engine are
// told when it should not.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::desktop {

// True when `dri_dir` holds a GPU render node ("renderD128", ...) that this process may open
// for reading and writing. Without one the web engine's accelerated path runs on an emulated
// GPU: on such machines it added about a second before the first frame and some 140 MiB to
// the page's process, so the view then draws on the CPU instead.
bool gpu_render_node_present(const std::filesystem::path& dri_dir = "/dev/dri");

// The environment variables to set before the toolkit starts, for a machine with or without
// a GPU. Without one, GTK is kept from opening an OpenGL context it never uses (its probe
// loads the emulated GPU driver into the program), and the web engine hands its frames over
// in shared memory instead of GPU buffers that the program would composite on the same
// emulated GPU; and the engine is given a render node so that it does not open an EGL display
// (and the emulated GPU driver) in the program to look for one. A variable the user has set
// (`lookup` finds it) is left as it is, so either choice can be overridden from outside.
std::vector<std::pair<std::string, std::string>> drawing_environment(
    bool gpu, const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The environment variables for the web engine's script engine, on every machine. Its
// collector runs after a fixed amount of new allocation (3 MiB) instead of one that grows with
// the page's heap (32 MiB and up here): a terminal flood turns over megabytes a second of
// strings, rows and elements, and between collections all of it stays in the page's process
// (the peak of a flood was some 5 MiB lower with 4 MiB than with 8 MiB, and 3 MiB took it
// some 2 MiB lower again; 2 MiB slowed the drawing of a flood by a fifth). And each
// collection is a full one: a collection of only what is new keeps whatever is alive at that
// moment — pieces of output queued for the widget, the rows on the screen — as old, and old
// garbage went only at a full collection, which a flood did not reach: it kept the page's
// process some 10 MiB larger after a flood. Collections still run beside the page: making the
// page wait for them saved 1-2 MiB at a flood's peak, within the runs' spread, and made a key's
// way to the screen some 1.5 ms slower. A full collection of this page's heap, ten thousand
// lines of scrollback included, takes 10-30 ms, a few a second during a flood and none while
// the terminal is idle. And the script engine's top compiler tier is off: compiling the
// widget's hot loops early in a flood cost the page process some 15 MiB and drew nothing
// sooner. As above, a variable the user has set is left as it is.
std::vector<std::pair<std::string, std::string>> engine_environment(
    const std::function<std::optional<std::string>(std::string_view)>& lookup);

// Sets drawing_environment() for this machine and engine_environment() in the process's
// environment, which the web engine's processes inherit, and returns the names it set:
// programs the window starts for the user (the web browser) must not inherit them. Call it
// before any other thread exists: the environment is not safe to change while another thread
// reads it.
std::vector<std::string> apply_drawing_environment();

}  // namespace quorl::desktop
