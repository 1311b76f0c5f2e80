// quorl-testshell: the desktop program with its page taken from a folder, for the end-to-end
// tests only (the shipped program always shows the front end compiled into it).
//
//   QUORL_TEST_PAGES       folder served on quorl://app/ (required)
//   QUORL_TEST_SAVE_ANSWER path the save dialog is answered with; a dialog that suggests the
//                          name "cancel.txt" is cancelled instead
//   QUORL_TEST_DIALOG_LOG  file that gets one line per dialog seen:
//                          "save name=<suggested name> filter=<first filter's name>" or "confirm"
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app.hpp"
#include "assets.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void note(const std::string& line) {
  const std::string file = env("QUORL_TEST_DIALOG_LOG");
  if (file.empty()) return;
  std::ofstream(file, std::ios::app) << line << "\n";
}

// Chooses the answer's folder, waits until the dialog has moved there (the move completes
// asynchronously, and only then does the dialog know that the file exists), types the name and
// presses Save, like a user would.
gboolean answer_file_chooser(gpointer data) {
  auto* dialog = static_cast<GtkWidget*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  const bool cancel = name != nullptr && std::string(name) == "cancel.txt";
  g_free(name);
  if (cancel) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_object_unref(dialog);
    return G_SOURCE_REMOVE;
  }
  const std::filesystem::path answer(env("QUORL_TEST_SAVE_ANSWER"));
  if (g_object_get_data(G_OBJECT(dialog), "quorl-test-folder-set") == nullptr) {
    g_object_set_data(G_OBJECT(dialog), "quorl-test-folder-set", dialog);
    gtk_file_chooser_set_current_folder(chooser, answer.parent_path().c_str());
  }
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  const bool there = folder != nullptr && answer.parent_path() == folder;
  g_free(folder);
  if (!there) return G_SOURCE_CONTINUE;  // polled again by the timeout below
  gtk_file_chooser_set_current_name(chooser, answer.filename().c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

gboolean answer_confirmation(gpointer data) {
  auto* dialog = static_cast<GtkWidget*>(data);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

// Plays the user in front of the dialogs: notes what each dialog offers, then answers it.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&params[0]));
  if (GTK_IS_FILE_CHOOSER_DIALOG(object)) {
    auto* chooser = GTK_FILE_CHOOSER(object);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const gchar* filter_name = filter != nullptr ? gtk_file_filter_get_name(filter) : nullptr;
    note(std::string("save name=") + (name != nullptr ? name : "") + " filter=" + (filter_name ? filter_name : ""));
    g_free(name);
    g_timeout_add(50, answer_file_chooser, g_object_ref(object));
  } else if (GTK_IS_MESSAGE_DIALOG(object)) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(object));
    if (parent != nullptr && GTK_IS_FILE_CHOOSER_DIALOG(parent)) {
      note("confirm");
      g_idle_add(answer_confirmation, g_object_ref(object));
    }
  }
  return TRUE;  // stay installed
}

}  // namespace

int main() {
  const std::string pages = env("QUORL_TEST_PAGES");
  if (pages.empty()) {
    std::cerr << "quorl-testshell: QUORL_TEST_PAGES is not set\n";
    return 2;
  }
  const quorl::desktop::FolderAssets assets(pages);
  // Runs once the toolkit is up, before the program's own set-up step.
  g_idle_add(
      [](gpointer) -> gboolean {
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  quorl::desktop::ProgramOptions options;
  options.assets = &assets;
  options.page_console_to_stdout = true;
  return quorl::desktop::main(options);
}
