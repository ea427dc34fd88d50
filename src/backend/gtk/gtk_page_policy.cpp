#include "backend/gtk/gtk_page_policy.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "backend/gtk/gtk_dialogs.h"
#include "logging/log.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {
namespace {

constexpr const char* SETTINGS_KEY = "quillmar-page-policy-settings";
constexpr const char* SHOWS_LOCAL_KEY = "quillmar-page-policy-shows-local";

void note(logging::Level level, std::string message) { logging::log(level, webview::LOG_TARGET, std::move(message)); }

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  note(logging::Level::Debug, std::string("the page asked for a new window") + (uri != nullptr ? " for " + std::string(uri) : "") +
                                  ": nothing opens");
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  note(logging::Level::Info, std::string("denied the page's permission request (") + G_OBJECT_TYPE_NAME(request) + ")");
  webkit_permission_request_deny(request);
  return TRUE;
}

bool is_local(const char* address, const settings::AppSettings& settings) {
  return address != nullptr && settings::classify_origin(address, settings).kind == settings::OriginKind::Local;
}

// One download's save dialog, from its showing to its answer.
struct SaveQuestion {
  SaveQuestion(WebKitDownload* d, GtkFileChooserNative* c) : download(d), dialog(c) {}
  ~SaveQuestion() {
    g_object_unref(dialog);
    g_object_unref(download);
  }
  SaveQuestion(const SaveQuestion&) = delete;
  SaveQuestion& operator=(const SaveQuestion&) = delete;

  WebKitDownload* download;
  GtkFileChooserNative* dialog;
  std::unique_ptr<OpenDialog> open;  // while the dialog is in the way of its window's close
};

// The download goes where the user chose, or is cancelled (`cancelled_how` says why, for the log).
void answer_save_question(std::unique_ptr<SaveQuestion> question, gint response, const std::string& cancelled_how) {
  WebKitDownload* download = question->download;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* destination = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(question->dialog));
    // The dialog itself asked before an existing file is replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination);
    note(logging::Level::Info, std::string("saving the download of ") + uri + " to " + destination);
    g_free(destination);
  } else {
    note(logging::Level::Info, std::string("the download of ") + uri + " was cancelled" + cancelled_how);
    webkit_download_cancel(download);
  }
}

void on_save_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<SaveQuestion> question(static_cast<SaveQuestion*>(data));
  answer_save_question(std::move(question), response, " in the save dialog");
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (suggested_name != nullptr) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* question = new SaveQuestion(WEBKIT_DOWNLOAD(g_object_ref(download)), dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_save_response), question);
  // A close request of the window takes the dialog away, and the download with it; hidden, the
  // dialog gives no answer of its own.
  question->open = std::make_unique<OpenDialog>(parent, [question] {
    g_signal_handlers_disconnect_by_data(question->dialog, question);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(question->dialog));
    answer_save_question(std::unique_ptr<SaveQuestion>(question), GTK_RESPONSE_CANCEL, ": its window is closing");
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;  // the destination comes with the dialog's answer
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto* settings =
      view != nullptr ? static_cast<const settings::AppSettings*>(g_object_get_data(G_OBJECT(view), SETTINGS_KEY)) : nullptr;
  const auto* shows_local =
      view != nullptr ? static_cast<const ShowsLocalContent*>(g_object_get_data(G_OBJECT(view), SHOWS_LOCAL_KEY)) : nullptr;
  if (settings == nullptr || shows_local == nullptr || !(*shows_local)() || !is_local(uri, *settings)) {
    note(logging::Level::Info, std::string("refused the download of ") + (uri != nullptr ? uri : "(no address)") +
                                   ": only the local page may download, and only from its own server");
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

void apply_page_policy(WebKitWebView* view, const settings::AppSettings& settings, ShowsLocalContent shows_local_content) {
  g_object_set_data(G_OBJECT(view), SETTINGS_KEY, const_cast<settings::AppSettings*>(&settings));
  g_object_set_data_full(G_OBJECT(view), SHOWS_LOCAL_KEY, new ShowsLocalContent(std::move(shows_local_content)),
                         [](gpointer data) { delete static_cast<ShowsLocalContent*>(data); });
  // Every request for a new window reaches on_create, which logs it and opens nothing: WebKit's
  // own popup blocker would drop the ones without a user gesture unseen.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (g_object_get_data(G_OBJECT(context), SETTINGS_KEY) == nullptr) {
    g_object_set_data(G_OBJECT(context), SETTINGS_KEY, const_cast<settings::AppSettings*>(&settings));
    g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
  }
}

}  // namespace quillmar::backend::gtk
