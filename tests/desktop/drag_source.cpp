// quorl-test-dragsource: plays a file manager for the drop tests. It shows a small window
// offering files as text/uri-list and, with the X test extension, drags them twice with the
// pointer: once over the point (x, y) and back out again (the target sees the drag leave),
// then onto (x, y) and lets go there (the target gets the drop).
//
//   quorl-test-dragsource <x> <y> <file uri>...
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Plan {
  std::vector<std::string> uris;
  int target_x = 0, target_y = 0;
  int source_x = 0, source_y = 0;
  std::vector<std::function<void(Display*)>> steps;
  std::size_t next = 0;
};

Plan plan;

void add_moves(int from_x, int from_y, int to_x, int to_y, int count) {
  for (int i = 1; i <= count; ++i) {
    const int x = from_x + (to_x - from_x) * i / count;
    const int y = from_y + (to_y - from_y) * i / count;
    plan.steps.emplace_back([x, y](Display* d) { XTestFakeMotionEvent(d, -1, x, y, CurrentTime); });
  }
}

void add_button(bool down) {
  plan.steps.emplace_back([down](Display* d) { XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime); });
}

// One pointer event every 60 ms gives both toolkits time to answer each other.
gboolean step(gpointer) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  if (plan.next >= plan.steps.size()) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  plan.steps[plan.next++](d);
  XFlush(d);
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : plan.uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  const int sx = plan.source_x, sy = plan.source_y, tx = plan.target_x, ty = plan.target_y;
  plan.steps.emplace_back([sx, sy](Display* d) { XTestFakeMotionEvent(d, -1, sx, sy, CurrentTime); });
  // Over the target and back: a drag that leaves without dropping.
  add_button(true);
  add_moves(sx, sy, sx - 20, sy + 20, 4);
  add_moves(sx - 20, sy + 20, tx, ty, 12);
  add_moves(tx, ty, tx + 30, ty + 10, 4);
  add_moves(tx + 30, ty + 10, sx, sy, 12);
  add_button(false);
  // Onto the target: the drop (after the cancelled drag's icon has slid back).
  add_moves(sx, sy, sx, sy, 30);
  add_button(true);
  add_moves(sx, sy, sx - 20, sy + 20, 4);
  add_moves(sx - 20, sy + 20, tx, ty, 12);
  add_moves(tx, ty, tx + 5, ty + 5, 4);
  add_button(false);
  add_moves(tx + 5, ty + 5, tx + 5, ty + 5, 20);  // let the drop finish before leaving
  g_timeout_add(60, step, nullptr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  gtk_init(&argc, &argv);
  plan.target_x = std::atoi(argv[1]);
  plan.target_y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) plan.uris.emplace_back(argv[i]);

  GdkScreen* screen = gdk_screen_get_default();
  const int width = gdk_screen_get_width(screen);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), width - 200, 40);
  plan.source_x = width - 200 + 80;
  plan.source_y = 40 + 60;
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
