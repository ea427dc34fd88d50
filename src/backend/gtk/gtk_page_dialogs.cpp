#include "backend/gtk/gtk_page_dialogs.h"

#include <algorithm>
#include <utility>

#include "backend/gtk/gtk_dialogs.h"
#include "logging/log.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {
namespace {

void note(std::string message) { logging::log(logging::Level::Info, webview::LOG_TARGET, std::move(message)); }

// WebKit runs the print dialog as GTK's GtkPrintUnixDialog on the window: found among the
// toplevels, it is cancelled and hidden (which lets go of its grab), and WebKit's loop for it ends.
void cancel_print_dialog(GtkWindow* window) {
  const GType print_dialog = g_type_from_name("GtkPrintUnixDialog");
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) g_object_ref(item->data);
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    if (print_dialog == 0 || !g_type_is_a(G_OBJECT_TYPE(toplevel), print_dialog)) continue;
    if (gtk_window_get_transient_for(toplevel) != window) continue;
    gtk_dialog_response(GTK_DIALOG(toplevel), GTK_RESPONSE_CANCEL);
    gtk_widget_hide(GTK_WIDGET(toplevel));
  }
  g_list_free_full(toplevels, g_object_unref);
}

}  // namespace

// One script dialog of the page, open: WebKit's request (held until it is answered) and ours.
struct PageDialogs::ScriptQuestion {
  PageDialogs* owner;
  WebKitScriptDialog* request;
  GtkWidget* dialog;
  GtkWidget* entry = nullptr;  // a prompt's
  std::unique_ptr<OpenDialog> open;
};

PageDialogs::PageDialogs(GtkWindow* window, WebKitWebView* view, PageWatch& watch, std::string window_label,
                         ShowsOnlyLocalContent only_local)
    : window_(GTK_WINDOW(g_object_ref(window))),
      view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      watch_(watch),
      window_label_(std::move(window_label)),
      only_local_(std::move(only_local)) {
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&PageDialogs::on_script_dialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(&PageDialogs::on_print), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageDialogs::on_web_process_terminated), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&PageDialogs::on_window_destroyed), this);
}

PageDialogs::~PageDialogs() {
  drop_questions();
  if (printing_) cancel_print_dialog(window_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(view_);
  g_object_unref(window_);
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  const char* message = webkit_script_dialog_get_message(request);
  const bool before_unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(
      self->window_, flags, type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", before_unload ? "Leave this page?" : (message != nullptr ? message : ""));
  if (before_unload) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             "Changes you made on it may not be kept.");
  }
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Leave", GTK_RESPONSE_OK);
      break;
    default:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const gchar* title = gtk_window_get_title(self->window_);
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);

  auto question = std::make_unique<ScriptQuestion>(
      ScriptQuestion{self, webkit_script_dialog_ref(request), dialog, nullptr, nullptr});
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    question->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(question->entry), initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(question->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), question->entry, FALSE,
                     FALSE, 0);
    gtk_widget_show(question->entry);
  }
  ScriptQuestion* raw = question.get();
  g_signal_connect(dialog, "response", G_CALLBACK(&PageDialogs::on_script_response), raw);
  // A close request of the window answers it as a cancel would; the page then goes with its window.
  raw->open = std::make_unique<OpenDialog>(self->window_, [raw] { raw->owner->answer(raw, false); });
  self->questions_.push_back(std::move(question));
  self->watch_.page_dialog_opened();
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;  // answered when the user has answered
}

void PageDialogs::on_script_response(GtkDialog*, gint response, gpointer data) {
  auto* question = static_cast<ScriptQuestion*>(data);
  question->owner->answer(question, response == GTK_RESPONSE_OK);
}

void PageDialogs::answer(ScriptQuestion* question, bool accepted) {
  auto it =
      std::find_if(questions_.begin(), questions_.end(), [question](const auto& q) { return q.get() == question; });
  if (it == questions_.end()) return;
  std::unique_ptr<ScriptQuestion> owned = std::move(*it);
  questions_.erase(it);
  switch (webkit_script_dialog_get_dialog_type(owned->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(owned->request, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the prompt answers null, as a cancelled one does.
      if (accepted) webkit_script_dialog_prompt_set_text(owned->request, gtk_entry_get_text(GTK_ENTRY(owned->entry)));
      break;
    default: break;
  }
  owned->open.reset();
  g_signal_handlers_disconnect_by_data(owned->dialog, owned.get());
  gtk_widget_destroy(owned->dialog);
  webkit_script_dialog_close(owned->request);
  webkit_script_dialog_unref(owned->request);
  watch_.page_dialog_closed();
}

void PageDialogs::drop_questions() {
  for (auto& question : std::exchange(questions_, {})) {
    question->open.reset();
    g_signal_handlers_disconnect_by_data(question->dialog, question.get());
    gtk_widget_destroy(question->dialog);
    webkit_script_dialog_close(question->request);
    webkit_script_dialog_unref(question->request);
  }
}

gboolean PageDialogs::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  if (!self->only_local_()) {
    note("refused the print request of window \"" + self->window_label_ +
         "\": only the local page may print, and the window shows a document that is not local content");
    return TRUE;
  }
  if (self->printing_) return TRUE;  // one print dialog at a time
  self->printing_ = true;
  self->watch_.page_dialog_opened();
  GtkWindow* window = self->window_;
  auto open = std::make_unique<OpenDialog>(window, [window] { cancel_print_dialog(window); });
  const std::weak_ptr<void> alive = self->alive_;
  // Runs the dialog in a loop of its own, until the user (or a close request) has answered it.
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, window);
  if (alive.expired()) return TRUE;
  open.reset();
  self->printing_ = false;
  self->watch_.page_dialog_closed();
  note(std::string("the print dialog of window \"") + self->window_label_ + "\" was " +
       (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT ? "answered: printing" : "cancelled"));
  return TRUE;
}

void PageDialogs::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<PageDialogs*>(data)->drop_questions();
}

// Before GTK destroys the dialogs with their parent.
void PageDialogs::on_window_destroyed(GtkWidget*, gpointer data) { static_cast<PageDialogs*>(data)->drop_questions(); }

}  // namespace quillmar::backend::gtk
