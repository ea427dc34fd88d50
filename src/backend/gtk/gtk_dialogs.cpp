#include "backend/gtk/gtk_dialogs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace quillmar::backend::gtk {
namespace {

struct Entry {
  unsigned id;
  GtkWindow* parent;  // compared, never followed
  std::function<void()> dismiss;
};

std::vector<Entry>& open_dialogs() {
  static std::vector<Entry> entries;
  return entries;
}

unsigned next_id() {
  static unsigned last = 0;
  return ++last;
}

}  // namespace

OpenDialog::OpenDialog(GtkWindow* parent, std::function<void()> dismiss) : id_(next_id()) {
  open_dialogs().push_back(Entry{id_, parent, std::move(dismiss)});
}

OpenDialog::~OpenDialog() {
  auto& entries = open_dialogs();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [this](const Entry& e) { return e.id == id_; }),
                entries.end());
}

void dismiss_dialogs(GtkWindow* window) {
  std::vector<unsigned> ids;
  for (const auto& entry : open_dialogs()) {
    if (entry.parent == window || entry.parent == nullptr) ids.push_back(entry.id);
  }
  for (unsigned id : ids) {
    // Each dismissal may end its own entry, or another's: it runs from a copy, if still there.
    const auto& entries = open_dialogs();
    auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries.end()) continue;
    auto dismiss = it->dismiss;
    dismiss();
  }
}

void add_error_icon(GtkMessageDialog* dialog) {
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(dialog));
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), icon, 0);
  gtk_widget_show(icon);
}

void run_startup_failure_dialog(const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), shell::STARTUP_FAILURE_TITLE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  add_error_icon(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) gtk_label_set_selectable(GTK_LABEL(child->data), TRUE);
  }
  g_list_free(children);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The focus on OK, not on the text: the text is not shown selected, and Return answers.
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Escape and the window's close all end it
  gtk_widget_destroy(dialog);
}

}  // namespace quillmar::backend::gtk
