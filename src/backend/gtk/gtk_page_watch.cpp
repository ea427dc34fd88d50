#include "backend/gtk/gtk_page_watch.h"

#include <chrono>
#include <string>
#include <utility>

#include "backend/gtk/web_extension/bridge_messages.h"
#include "logging/log.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {
namespace {

constexpr gint WAIT_RESPONSE = 1;
constexpr gint RELOAD_RESPONSE = 2;

shell::PageResponsiveness::TimePoint now() { return std::chrono::steady_clock::now(); }

void note(std::string message) { logging::log(logging::Level::Info, webview::LOG_TARGET, std::move(message)); }

}  // namespace

// One question on its way: whose, and which.
struct PageWatch::Reply {
  std::weak_ptr<PageWatch*> watch;
  std::uint64_t number;
};

PageWatch::PageWatch(GtkWindow* window, WebKitWebView* view, std::function<void(const shell::WindowEvent&)> emit)
    : window_(GTK_WINDOW(g_object_ref(window))), view_(WEBKIT_WEB_VIEW(g_object_ref(view))), emit_(std::move(emit)) {
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&PageWatch::on_engine_verdict), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageWatch::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageWatch::on_load_changed), this);
  g_signal_connect(window_, "map", G_CALLBACK(&PageWatch::on_mapped), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(&PageWatch::on_unmapped), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&PageWatch::on_window_destroyed), this);
  mapped_ = gtk_widget_get_mapped(GTK_WIDGET(window_));
  update_timer();
}

PageWatch::~PageWatch() {
  close_dialog();
  if (timer_ != 0) g_source_remove(timer_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(view_);
  g_object_unref(window_);
}

// Questions cost both processes a wake-up: none while nobody sees the window or there is no page.
void PageWatch::update_timer() {
  const bool wanted = mapped_ && page_there_;
  if (wanted && timer_ == 0) {
    timer_ = g_timeout_add_seconds(static_cast<guint>(shell::PageResponsiveness::QUESTION_INTERVAL.count()),
                                   &PageWatch::on_tick, this);
  } else if (!wanted && timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
}

gboolean PageWatch::on_tick(gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->apply(self->page_.check(now()));
  if (self->unanswered_ == 0) self->ask_page();
  return G_SOURCE_CONTINUE;
}

void PageWatch::ask_page() {
  unanswered_ = ++asked_;
  page_.asked(now());
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(web_extension::ARE_YOU_THERE_MESSAGE, nullptr),
                                       nullptr, &PageWatch::on_reply, new Reply{self_, unanswered_});
}

void PageWatch::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* message = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The page's thread took the question: whatever it replied, or that nobody handled it.
  const bool answered =
      message != nullptr || g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
  if (message != nullptr) g_object_unref(message);
  g_clear_error(&error);
  auto watch = reply->watch.lock();
  if (!watch) return;
  PageWatch* self = *watch;
  if (reply->number != self->unanswered_) return;  // asked of a page that has gone since
  self->unanswered_ = 0;
  if (answered) {
    self->apply(self->page_.answered());
  } else {
    self->page_.question_lost();
  }
}

void PageWatch::on_engine_verdict(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  const bool responsive = webkit_web_view_get_is_web_process_responsive(self->view_);
  logging::log(logging::Level::Debug, webview::LOG_TARGET,
               std::string("the web view reports its web process ") + (responsive ? "responsive" : "unresponsive"));
  self->apply(self->page_.engine_reported(responsive, now()));
}

void PageWatch::page_dialog_opened() { apply(page_.page_dialog_opened()); }

void PageWatch::page_dialog_closed() { page_.page_dialog_closed(now()); }

void PageWatch::apply(shell::ResponsivenessStep step) {
  const shell::ResponsivenessActions actions = shell::actions_of(step);
  if (actions.close_dialog) close_dialog();
  if (actions.event) emit_(shell::WindowEvent(*actions.event));
  if (actions.show_dialog) show_dialog();
}

void PageWatch::show_dialog() {
  if (dialog_ != nullptr) return;
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  using Text = shell::UnresponsivePageDialog;
  dialog_ = gtk_message_dialog_new(window_, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", Text::QUESTION);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", Text::DETAIL);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), (std::string("_") + Text::WAIT).c_str(), WAIT_RESPONSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), (std::string("_") + Text::RELOAD).c_str(), RELOAD_RESPONSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), WAIT_RESPONSE);
  const gchar* title = gtk_window_get_title(window_);
  gtk_window_set_title(GTK_WINDOW(dialog_), (std::string(title != nullptr ? title : "") + Text::TITLE_SUFFIX).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER_ON_PARENT);
  g_signal_connect(dialog_, "response", G_CALLBACK(&PageWatch::on_dialog_response), this);
  g_signal_connect(dialog_, "destroy", G_CALLBACK(&PageWatch::on_dialog_destroyed), this);
  // Dismissed by a close request of the window as if closed without a choice.
  open_dialog_ = std::make_unique<OpenDialog>(window_, [this] {
    close_dialog();
    page_.waited(now());
  });
  gtk_window_present(GTK_WINDOW(dialog_));
}

void PageWatch::close_dialog() {
  open_dialog_.reset();
  if (dialog_ == nullptr) return;
  GtkWidget* dialog = std::exchange(dialog_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_widget_destroy(dialog);
}

void PageWatch::on_dialog_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->close_dialog();
  if (response != RELOAD_RESPONSE) {  // Wait, or the dialog closed without a choice
    note(shell::user_waits_message());
    self->page_.waited(now());
    return;
  }
  note(shell::user_reloads_message());
  self->page_gone();
  webkit_web_view_terminate_web_process(self->view_);
}

void PageWatch::page_gone() {
  close_dialog();
  page_.page_gone();
  unanswered_ = 0;
}

void PageWatch::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->page_gone();
  self->page_there_ = false;
  self->update_timer();
}

// Whatever the view loads next has a web process again.
void PageWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->page_there_ = true;
  self->update_timer();
}

void PageWatch::on_mapped(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->mapped_ = true;
  self->update_timer();
}

void PageWatch::on_unmapped(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->mapped_ = false;
  self->update_timer();
}

// Before GTK destroys the dialog with its parent: nothing more is asked, of the page or the user.
void PageWatch::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->page_gone();
  self->mapped_ = false;
  self->update_timer();
}

void PageWatch::on_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  self->dialog_ = nullptr;
  self->open_dialog_.reset();
}

}  // namespace quillmar::backend::gtk
