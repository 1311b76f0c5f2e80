// Defaults for sanitizer builds of the window programs (never part of a release build).
//
// The toolkit and the web engine are system libraries: their allocations that live until exit
// are theirs to free. JavaScriptCore runs in this process too (it holds the values the page
// posts to the bridge) and, built without RTTI, releases its shared_ptr control blocks through
// libstdc++'s out-of-line helpers, which the dynamic linker binds to this program's copy. This
// file is compiled without the vptr check and linked first, so that copy is the unchecked one;
// a checked copy would stop the program with a false "invalid vptr" report.
#include <memory>

template class std::_Sp_counted_base<__gnu_cxx::_S_atomic>;

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libdbus\n"
         "leak:libjavascriptcoregtk\n"
         "leak:libwebkit2gtk\n"
         "leak:libglib\n"
         "leak:libgobject\n"
         "leak:libgio\n"
         "leak:libgtk\n"
         "leak:libgdk\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libp11-kit\n"
         // GLib formats its texts with the C library's vasprintf; the fast unwinder stops
         // there (the system libraries keep no frame pointers), so the owner is not seen.
         "leak:__vasprintf_internal\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
