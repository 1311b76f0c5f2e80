// The window shell on Linux: GTK 3 with a WebKitGTK web view.
//
// What keeps the core token safe: the page is served only from our own quorl://app origin;
// the start script is a user script allowed on that origin's top frame alone; every
// navigation away from the origin is refused (web and mail links go to the user's browser);
// new windows are never created; and the bridge answers only while the view shows the app.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets.hpp"
#include "bridge.hpp"
#include "file_drop.hpp"
#include "navigation.hpp"
#include "render_mode.hpp"
#include "shell.hpp"
#include "start_script.hpp"
#include "util/log.hpp"

namespace quorl::desktop {

namespace {

constexpr const char* kTarget = "quorl_desktop::shell";

// "*.[jJ][sS][oO][nN]": GTK compares patterns case-sensitively.
std::string any_case_pattern(std::string_view ext) {
  std::string out = "*.";
  for (char c : ext) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      // These characters have a meaning in a glob, so they are escaped to stand for themselves.
      // Other non-letters pass through: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
      out.push_back(c);
      continue;
    }
    const char lo = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char up = static_cast<char>(lo - 'a' + 'A');
    out += '[';
    out += lo;
    out += up;
    out += ']';
  }
  return out;
}

class GtkShell;

// A file drag from outside the program that the shell reports to the page itself.
struct FileDrag {
  GdkDragContext* context = nullptr;  // referenced while tracked
  // Set when the drag's data has arrived, even if it named no usable path. Until then no event
  // goes to the page, because Enter has to come first and carries the paths.
  bool have_paths = false;
  // The user has let go of the files. If the data is still on its way, on_drag_data_received sees
  // this flag and completes the drop.
  bool dropping = false;
  std::vector<std::string> paths;
  // In the view's logical pixels; send_drop converts them to device pixels.
  int x = 0, y = 0;
  guint drop_time = 0;
  // Source id of the pending on_drag_leave_idle, or 0 when none is queued.
  guint leave_idle = 0;
};

// The latest mouse press on the view. The window manager wants the button, the root position and
// the time of the press that begins a window move, but start_dragging is called without an event,
// so on_button_press keeps them here.
struct LastPress {
  bool valid = false;
  guint button = 1;
  int x_root = 0, y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
};

// The order of use is run(), which makes the context and the view, then open_window() from within
// the setup passed to run(), since it needs that view. The static handlers get the object back
// through their gpointer argument, so it has to outlive the widgets and main loop sources that
// hold it. window_ and view_ become null when the window is destroyed, and the methods test them
// before use.
class GtkShell final : public Shell, public WindowControls {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}
  ~GtkShell() override;

  Status run(std::function<Status(Shell&)> setup) override;
  Status open_window(const WindowSpec& spec) override;

  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() override;
  void close() override;
  void start_dragging() override;
  void save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;

 private:
  Status make_view();
  bool showing_app() const;
  void eval(const std::string& script);
  void send_drop(DropPhase phase);
  void end_drag();
  void open_outside(const char* uri);
  void serve(WebKitURISchemeRequest* request);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                    guint info, guint time, gpointer self);
  static gboolean on_drag_leave_idle(gpointer self);
  static gboolean on_quit_signal(gpointer self);

  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  // The same widget as view_ref_, but without a reference of its own. It goes null with the window
  // while view_ref_ stays set until the destructor.
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // the view's; owned by it
  GtkWidget* view_ref_ = nullptr;                 // our own reference to the view, from make_view
  bool view_placed_ = false;                      // the view went into the window
  bool loop_running_ = false;
  // Empty until setup has run, which lets run() tell a failed setup from a loop that was ended
  // before setup had its turn.
  std::optional<Status> setup_result_;
  LastPress press_;
  FileDrag drag_;
};

// The drag goes first, because its queued idle callback holds a pointer to this object. Destroying
// the window calls on_destroy, which ends the drag again; that does no harm, as end_drag leaves an
// empty state behind. The context is released last, after the view that uses it.
GtkShell::~GtkShell() {
  end_drag();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (view_ref_ != nullptr) {
    if (!view_placed_) gtk_widget_destroy(view_ref_);  // otherwise its window destroyed it
    g_object_unref(view_ref_);
  }
  if (context_ != nullptr) g_object_unref(context_);
}

Status GtkShell::run(std::function<Status(Shell&)> setup) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (config_.data_dir / "webview" / "data").c_str(),
      "base-cache-directory", (config_.data_dir / "webview" / "cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  // One application page: no back-forward cache or page cache worth the memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme has to be registered before open_window loads the application's page from it. The
  // handler gets this object as its data.
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  // The view, and with it the page's and the network's processes, starts now, while the core
  // starts on its own thread: each process takes a good part of a second to come up, and the
  // page needs only the core's port, not the core itself, before its first load.
  if (auto made = make_view(); !made) return made;

  // GLib delivers these signals from the main loop and not inside a raw signal handler, so
  // on_quit_signal is free to log and to call GTK.
  const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  const guint intr = g_unix_signal_add(SIGINT, on_quit_signal, this);

  struct Start {
    GtkShell* self;
    std::function<Status(Shell&)> setup;
  };
  auto* start = new Start{this, std::move(setup)};
  // Setup is queued so that it runs inside gtk_main: a failing setup ends the loop with
  // gtk_main_quit, which needs a running loop. The default priority puts it ahead of ordinary idle
  // work. The callback runs once, and the destroy function then frees Start.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Start*>(p);
        s->self->setup_result_ = s->setup(*s->self);
        if (!*s->self->setup_result_) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer p) { delete static_cast<Start*>(p); });

  // on_destroy and on_quit_signal check this flag, because gtk_main_quit may not be called without
  // a running loop. The destructor destroys the window after the loop has ended, for instance.
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  // The signal sources hold a pointer to this object and stay installed after they fire, so they
  // have to be removed here.
  g_source_remove(term);
  g_source_remove(intr);
  // A loop ended by a signal or a closed window counts as success; only a setup that ran and
  // failed is reported.
  if (setup_result_ && !*setup_result_) return *setup_result_;
  return {};
}

gboolean GtkShell::on_quit_signal(gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  QLOG_INFO(kTarget, "получен сигнал завершения");
  if (self->loop_running_) gtk_main_quit();
  // Keeping the source means that a second signal is also handled here, and that the id run()
  // passes to g_source_remove is still valid.
  return G_SOURCE_CONTINUE;
}

// Builds the view without a window, so that open_window can later place it. On failure view_ stays
// null, and run() returns the error before it has installed any signal source.
Status GtkShell::make_view() {
  content_ = webkit_user_content_manager_new();
  // The part after "::" has to be the same name as kBridgeChannel, or the page's messages will not
  // reach the handler. Connecting before the channel is registered leaves no moment in which a
  // message could go unheard.
  g_signal_connect(content_, "script-message-received::quorl", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_, kBridgeChannel)) {
    g_object_unref(content_);
    content_ = nullptr;
    return fail(std::string("не удалось зарегистрировать мост окна"));
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, nullptr));
  g_object_unref(content_);  // the view holds it
  // A new widget has a floating reference. Sinking it makes it ours, so the view can exist before
  // it has a parent and the pointer stays valid after its window is gone.
  view_ref_ = GTK_WIDGET(g_object_ref_sink(view_));

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.page_console_to_stdout);
  if (!gpu_render_node_present()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebGL would be drawn in software here, slower than the page's plain drawing; without
    // it the page sees no WebGL at all and the engine loads no GL for it. It also lets the
    // page trust WebGL where the window does offer it (the engine masks the renderer's name).
    webkit_settings_set_enable_webgl(settings, FALSE);
    QLOG_DEBUG(kTarget, "нет графического процессора: страница рисуется без ускорения");
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // These four handlers run before the view's own drag handling. on_drag_motion and on_drag_drop
  // claim a drag by returning TRUE; the other two signals have no result, so their handlers stop
  // the emission themselves.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

  // An empty document: the engine launches the page's process for it, and the application's
  // page replaces it in that same process once the core's port is known.
  webkit_web_view_load_uri(view_, "about:blank");
  return {};
}

Status GtkShell::open_window(const WindowSpec& spec) {
  // A second call is refused, and so is a call after the window was destroyed, because on_destroy
  // clears view_ as well.
  if (window_ != nullptr || view_ == nullptr) return fail(std::string("окно уже открыто"));
  const std::string origin_pattern = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*";
  const gchar* const allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(spec.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The script is injected at document start, so it has to be added before the application's page
  // is loaded below. The empty document already in the view does not match the pattern and does
  // not get it.
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return fail(std::string("не удалось создать окно"));
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), spec.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
  // The minimum size is set on the view: a window cannot be made smaller than its child asks for.
  gtk_widget_set_size_request(GTK_WIDGET(view_), spec.min_width, spec.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // From here on destroying the window destroys the view too, so the destructor must only drop its
  // reference.
  view_placed_ = true;
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, std::string(kAppEntryUri).c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

// Reached when the user closes the window, through close(), and from the destructor. Clearing both
// pointers turns later calls such as minimize() or eval() into no-ops instead of uses of a
// destroyed widget.
void GtkShell::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  self->end_drag();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->loop_running_) gtk_main_quit();
}

// The common gate for eval, the bridge and clipboard access. It asks the view for its present
// address on every call, so the answer follows navigation; it is false for the initial empty
// document and after the window is gone.
bool GtkShell::showing_app() const {
  if (view_ == nullptr) return false;
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_uri(uri);
}

// A script is dropped, not queued, when the application's page is not showing. No callback is
// passed, so neither its result nor an error in it comes back.
void GtkShell::eval(const std::string& script) {
  if (!showing_app()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// --- the scheme --------------------------------------------------------------------------

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve(request);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  // A foreign host under the same scheme, a missing asset set and an unknown path all end in the
  // same "not found" error. A null path is looked up as "/".
  if (uri != nullptr && is_app_uri(uri) && config_.assets != nullptr) {
    asset = resolve_asset(*config_.assets, path != nullptr ? path : "/");
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "нет такого файла");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = nullptr;
  // The body is handed over without copying and may be read after this function returns. When the
  // asset has an owner, a heap copy of the shared pointer keeps the text alive until the last
  // reference to the bytes goes, and the free function then deletes that copy.
  if (asset->owner) {
    auto* keep = new std::shared_ptr<const std::string>(asset->owner);
    bytes = g_bytes_new_with_free_func(asset->body.data(), asset->body.size(),
                                       [](gpointer k) { delete static_cast<std::shared_ptr<const std::string>*>(k); },
                                       keep);
  } else {
    // With no owner nothing keeps the body alive, so it has to be storage that lasts as long as
    // the program, such as files compiled into it.
    bytes = g_bytes_new_static(asset->body.data(), asset->body.size());
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream has its own reference to the bytes, so ours can go already.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// --- navigation --------------------------------------------------------------------------

void GtkShell::open_outside(const char* uri) {
  GdkDisplay* display = window_ != nullptr ? gtk_widget_get_display(window_) : gdk_display_get_default();
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(display);
  gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
  // Removes the variables listed in own_environment from what the launched program inherits. Only
  // the launch context changes; this process keeps them.
  for (const auto& name : config_.own_environment) {
    g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
  }
  GError* error = nullptr;
  // A failure to launch is logged and goes no further; the navigation that led here is refused in
  // either case.
  if (!g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch), &error)) {
    QLOG_WARN(kTarget, "не удалось открыть ссылку в браузере: {}", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
  }
  g_object_unref(launch);
}

// Returning TRUE tells WebKit that the decision has been made here, so each such path must first
// call use or ignore on it.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the view's own handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationChoice choice = choose_navigation(uri != nullptr ? uri : "");
  if (choice == NavigationChoice::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // uri is not null here: a null address was passed on as "", for which the choice is Ignore.
  if (choice == NavigationChoice::OpenOutside) self->open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  // Normally refused earlier as a new-window action; this is the last line.
  auto* self = static_cast<GtkShell*>(p);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && choose_navigation(uri) == NavigationChoice::OpenOutside) self->open_outside(uri);
  // Null tells WebKit that no view was made, so the page's request for a window fails.
  return nullptr;
}

// The page reads the clipboard (pasting into a terminal); nothing else it could ask for
// (camera, microphone, location, notifications, pointer lock) is part of the application.
gboolean GtkShell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // The kind of request is not enough: the application's page must also be the one showing.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && self->showing_app()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // TRUE marks the request as answered, which keeps the default handling away from it.
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  // The empty document that starts the page's process is no load worth a line.
  if (event == WEBKIT_LOAD_FINISHED && static_cast<GtkShell*>(p)->showing_app()) {
    QLOG_DEBUG(kTarget, "страница загружена");
  }
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  QLOG_ERROR(kTarget, "процесс страницы завершился ({})",
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "превышен предел памяти" : "сбой");
}

// --- the bridge --------------------------------------------------------------------------

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // Only the application's own page may use the bridge; nothing else is ever loaded, but
  // the check costs nothing.
  if (!self->showing_app()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages are expected as strings; a page value of another type is dropped without a reply.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // Replies go through eval, so they are checked against the page showing at the time they are
  // sent. The text is freed right after the call, so the bridge must not keep a pointer into it.
  handle_bridge_message(text, *self, [self](std::string script) { self->eval(script); });
  g_free(text);
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // GTK reports a double click as two plain presses plus an extra event of another type. Taking
  // only plain presses keeps the record to real ones.
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = LastPress{true, event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                             event->time};
  }
  return FALSE;  // the page gets the press as usual
}

void GtkShell::minimize() {
  if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkShell::toggle_maximize() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

bool GtkShell::is_maximized() { return window_ != nullptr && gtk_window_is_maximized(GTK_WINDOW(window_)); }

// Takes the same way as the title bar's close button. The window may still exist when this
// returns; its later destruction reaches on_destroy, which ends the loop.
void GtkShell::close() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void GtkShell::start_dragging() {
  if (window_ == nullptr || !press_.valid) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.x_root, press_.y_root,
                             press_.time);
  // One press starts at most one move. A repeated request does nothing until on_button_press
  // records a new press.
  press_.valid = false;
}

// Does not block: it shows the dialog and returns, and done is called later from the response
// handler. Without a window, done is called at once with no path, so the caller gets an answer
// either way.
void GtkShell::save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  if (window_ == nullptr) return done(std::nullopt);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Сохранить файл", GTK_WINDOW(window_),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Сохранить", "_Отмена");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::filesystem::path suggested(options.default_path);
  // "/tmp/a.json" selects the folder "/tmp" and suggests the name "a.json". A bare "a.json" has no
  // absolute folder, so it gives only the name and the dialog chooses where to start.
  if (suggested.is_absolute() && suggested.has_parent_path()) {
    gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
  }
  if (!suggested.filename().empty()) gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }

  using Done = std::function<void(std::optional<std::string>)>;
  // The callback outlives this function, so it moves to the heap. The connection's destroy
  // function deletes it when the signal handler goes away with the dialog.
  auto* pending = new Done(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<Done*>(data);
        std::optional<std::string> chosen;
        // Cancelling or closing the dialog leaves chosen empty, and so does an accepted place that
        // has no local file name.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen = std::string(name);
            g_free(name);
          }
        }
        (*cb)(std::move(chosen));
        g_object_unref(d);  // the reference from gtk_file_chooser_native_new
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- files dragged in from the desktop ---------------------------------------------------

bool is_outside_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside this program
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    // Atoms are interned, so equal names give the same pointer and comparing pointers is enough.
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// The scale is that of the view's monitor: at scale 2 a pointer at 100, 40 is reported as 200, 80.
// The paths go out with each phase, so this has to be called before end_drag clears them.
void GtkShell::send_drop(DropPhase phase) {
  if (view_ == nullptr) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  eval(event_script(drop_event_json(phase, drag_.paths, static_cast<std::int64_t>(drag_.x) * scale,
                                    static_cast<std::int64_t>(drag_.y) * scale)));
}

// Brings the drag back to the untracked state, and may be called when there is no drag. The queued
// idle callback is removed because it would otherwise run against the cleared or a newer drag.
void GtkShell::end_drag() {
  if (drag_.leave_idle != 0) g_source_remove(drag_.leave_idle);
  if (drag_.context != nullptr) g_object_unref(drag_.context);
  drag_ = FileDrag{};
}

gboolean GtkShell::on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // The first motion of a drag not yet tracked. Later motions of it carry the same context and
  // skip this block.
  if (self->drag_.context != ctx) {
    if (!is_outside_file_drag(ctx)) return FALSE;  // the page's own drags stay with the view
    // An earlier drag may still be waiting for its leave callback; it is dropped here without an
    // event.
    self->end_drag();
    // Must be set before the data is asked for, since on_drag_data_received ignores a context that
    // is not the tracked one.
    self->drag_.context = GDK_DRAG_CONTEXT(g_object_ref(ctx));
    // The data is fetched while the files are still hovering, so that the page learns the paths
    // before the drop.
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  // A motion after a leave means the drag is still over the view, so the pending leave no longer
  // holds.
  if (self->drag_.leave_idle != 0) {
    g_source_remove(self->drag_.leave_idle);
    self->drag_.leave_idle = 0;
  }
  self->drag_.x = x;
  self->drag_.y = y;
  if (self->drag_.have_paths) self->send_drop(DropPhase::Over);
  // The source waits for an answer to its motion events; this one offers to copy, and without it
  // the drop would not be accepted.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean GtkShell::on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (self->drag_.context != ctx) return FALSE;
  // The leave GTK sends ahead of the drop has queued a callback that would send Leave and forget
  // the paths, so it is cancelled first.
  if (self->drag_.leave_idle != 0) {
    g_source_remove(self->drag_.leave_idle);
    self->drag_.leave_idle = 0;
  }
  self->drag_.x = x;
  self->drag_.y = y;
  self->drag_.dropping = true;
  self->drag_.drop_time = time;
  if (self->drag_.have_paths) {
    self->send_drop(DropPhase::Drop);
    // Reports success and asks the source not to delete its files, as a move would.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->end_drag();
  } else {
    // The data has not come yet, so on_drag_data_received finishes the drop. If the request made
    // on motion is answered as well, the first answer ends the drag and the second no longer
    // matches the tracked context.
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  return TRUE;
}

void GtkShell::on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (self->drag_.context != ctx) return;
  // The view was not shown this drag's motions, so it must not get its leave either.
  g_signal_stop_emission_by_name(w, "drag-leave");
  // GTK also sends a leave right before a drop; only a leave with no drop after it counts.
  if (self->drag_.leave_idle == 0) self->drag_.leave_idle = g_idle_add(on_drag_leave_idle, self);
}

gboolean GtkShell::on_drag_leave_idle(gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // Cleared before anything else: this source is removed by the return value, and end_drag would
  // otherwise try to remove it as well.
  self->drag_.leave_idle = 0;
  // A leave that comes after the drop must not discard a drag whose data is still awaited.
  if (!self->drag_.dropping) {
    if (self->drag_.have_paths) self->send_drop(DropPhase::Leave);
    self->end_drag();
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                     guint time, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (self->drag_.context != ctx) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // Missing or empty data gives an empty list. It still counts as an answer, so the page gets its
  // events and the source gets its finish.
  self->drag_.paths = bytes != nullptr && length > 0
                          ? paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes),
                                                                 static_cast<std::size_t>(length)))
                          : std::vector<std::string>{};
  // Enter goes out once for a drag; a later answer only replaces the paths. It carries the
  // position of the latest motion or drop, not that of the first motion.
  if (!self->drag_.have_paths) {
    self->drag_.have_paths = true;
    self->send_drop(DropPhase::Enter);
  }
  // The drop came before the data, so the page gets Enter and Drop straight after one another.
  if (self->drag_.dropping) {
    self->send_drop(DropPhase::Drop);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->end_drag();
  }
}

}  // namespace

Result<std::unique_ptr<Shell>> make_shell(const ShellConfig& config) {
  // The program's class name; the product name stays off the toolkit's hidden leader window
  // so that the only window titled with it is the main one.
  g_set_prgname(config.identifier.c_str());
  // Unlike gtk_init, which ends the program when there is no display, this returns and lets the
  // caller report the error.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      return fail(std::string("нет экрана: не заданы DISPLAY и WAYLAND_DISPLAY"));
    }
    // An empty variable counts as unset. When DISPLAY gives no name, the check above has shown
    // that WAYLAND_DISPLAY does, so the string is not built from a null pointer.
    return fail("не открыть экран " + std::string(display != nullptr && *display ? display : wayland));
  }
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(config));
}

}  // namespace quorl::desktop
