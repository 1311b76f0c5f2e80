// quorl-bench-xprobe: types into a window with the X test extension and watches a rectangle
// of it for changes, for the terminal benchmark of the desktop window (terminal_bench.sh).
//
//   xprobe ctrlc <window> <x> <y> <w> <h> <quiet ms>
//       types Ctrl+C and reports, in ms from it, when the rectangle last changed before it
//       stayed still for <quiet ms>, and how many changes it saw meanwhile
//   xprobe keys <window> <x> <y> <w> <h> <count>
//       types <count> keys ("a"), one at a time, each once the rectangle has been still for
//       a while, and reports the median and 90th percentile, in ms, from the key to the
//       first change of the rectangle (the program in the terminal repaints it on each key)
//
//   xprobe appear <title part> <timeout ms>
//       waits for a top-level window whose title holds <name> to show more than a blank surface (more
//       than 16 colours) and prints the wall-clock time it was seen, in ms since the epoch.
//       Start it before the program: it polls every 10 ms with one grab of the window and no
//       process of its own, the same for every program it watches.
//
// With XPROBE_SAMPLES set, keys prints every key's time on a second line.
// With XPROBE_TRACE set, keys also prints each key's wall-clock time typed and seen (ms since
// the epoch) to stderr, to line it up with timestamps the window's processes log.
//
// The rectangle is in the window's coordinates. The time of one look at it is reported too:
// the figures are late by up to that much.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Probe {
  Display* d = nullptr;
  Window w = 0;
  int x = 0, y = 0, width = 0, height = 0;

  // The rectangle's pixels now, as one hash.
  unsigned long long look() const {
    XImage* img = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    unsigned long long h = 1469598103934665603ull;
    const std::size_t n = static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(img->data[i])) * 1099511628211ull;
    XDestroyImage(img);
    return h;
  }

  void key(KeySym sym, bool control) const {
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (control) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
  }
};

double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The window's title, in whichever of the two title properties (and text types) its toolkit set.
bool title_holds(Display* d, Window w, const std::string& part) {
  static const Atom kNames[] = {XInternAtom(d, "_NET_WM_NAME", False), XA_WM_NAME};
  for (Atom name : kNames) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &value) !=
        Success) {
      continue;
    }
    const bool holds = value != nullptr && format == 8 &&
                       std::string(reinterpret_cast<const char*>(value), count).find(part) != std::string::npos;
    if (value != nullptr) XFree(value);
    if (holds) return true;
  }
  return false;
}

// A top-level window (a child of the root, or one level below it under a window manager)
// whose title holds `name`; 0 while there is none.
Window find_named(Display* d, Window under, const std::string& name, int depth) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, under, &root_return, &parent, &children, &n) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    if (title_holds(d, children[i], name)) found = children[i];
    if (found == 0 && depth > 0) found = find_named(d, children[i], name, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// More than `limit` distinct pixel values in the window: something was drawn on it. Every
// other row and every fourth pixel of it are looked at, which is enough to see text and keeps
// the look from taking the processor from the start-up it watches.
bool drawn(Display* d, Window w, std::size_t limit) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (img == nullptr) return false;
  std::unordered_set<std::uint32_t> seen;
  const bool direct = img->bits_per_pixel == 32;
  for (int y = 0; y < img->height && seen.size() <= limit; y += 2) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
    for (int x = 0; x < img->width && seen.size() <= limit; x += 4) {
      seen.insert(direct ? row[x] : static_cast<std::uint32_t>(XGetPixel(img, x, y)));
    }
  }
  XDestroyImage(img);
  return seen.size() > limit;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may go while it is looked at

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "appear") {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      std::fprintf(stderr, "no display\n");
      return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    const std::string name = argv[2];
    const auto until = Clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    while (Clock::now() < until) {
      const Window w = find_named(d, DefaultRootWindow(d), name, 1);
      if (w != 0 && drawn(d, w, 16)) {
        std::printf("%.1f\n", now_epoch_ms());
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "no window %s drawn in time\n", name.c_str());
    return 1;
  }
  if (argc != 8) {
    std::fprintf(stderr, "usage: xprobe ctrlc|keys <window> <x> <y> <w> <h> <quiet ms | count>\n       xprobe appear <title> <timeout ms>\n");
    return 2;
  }
  const std::string mode = argv[1];
  Probe p;
  p.d = XOpenDisplay(nullptr);
  if (p.d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  p.w = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  p.x = std::atoi(argv[3]);
  p.y = std::atoi(argv[4]);
  p.width = std::atoi(argv[5]);
  p.height = std::atoi(argv[6]);
  const int arg = std::atoi(argv[7]);
  XSetInputFocus(p.d, p.w, RevertToParent, CurrentTime);
  XSync(p.d, False);

  const auto t_look = Clock::now();
  for (int i = 0; i < 20; ++i) (void)p.look();
  const double look_ms = ms_since(t_look) / 20;

  if (mode == "ctrlc") {
    unsigned long long last = p.look();
    int changes = 0;
    const auto typed = Clock::now();
    p.key(XK_c, true);
    auto changed_at = typed;
    while (std::chrono::duration<double, std::milli>(Clock::now() - changed_at).count() < arg) {
      const unsigned long long now = p.look();
      if (now != last) {
        last = now;
        changed_at = Clock::now();
        ++changes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (ms_since(typed) > 600'000) break;
    }
    std::printf("%.0f %d %.2f\n", std::chrono::duration<double, std::milli>(changed_at - typed).count(), changes,
                look_ms);
    return 0;
  }
  if (mode == "keys") {
    const bool trace = std::getenv("XPROBE_TRACE") != nullptr;
    std::vector<double> ms;
    for (int i = 0; i < arg; ++i) {
      // Still for 150 ms first: the last key's paint is over.
      unsigned long long base = p.look();
      auto still = Clock::now();
      while (ms_since(still) < 150) {
        const unsigned long long now = p.look();
        if (now != base) {
          base = now;
          still = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const auto typed = Clock::now();
      const auto typed_wall = std::chrono::system_clock::now();
      p.key(XK_a, false);
      bool seen = false;
      while (ms_since(typed) < 2000) {
        if (p.look() != base) {
          seen = true;
          break;
        }
      }
      if (seen) ms.push_back(ms_since(typed));
      if (trace) {
        // Wall-clock times in ms, to line the key up with what the window's processes log.
        const auto epoch_ms = [](std::chrono::system_clock::time_point t) {
          return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
        };
        std::fprintf(stderr, "key %d typed %.3f seen %.3f\n", i, epoch_ms(typed_wall),
                     seen ? epoch_ms(std::chrono::system_clock::now()) : -1.0);
      }
    }
    std::printf("%.1f %.1f %zu %.2f\n", percentile(ms, 0.5), percentile(ms, 0.9), ms.size(), look_ms);
    if (std::getenv("XPROBE_SAMPLES") != nullptr) {
      for (double v : ms) std::printf("%.1f ", v);
      std::printf("\n");
    }
    return ms.empty() ? 1 : 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
