#include "backend/gtk/gtk_webview_environment.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <memory>

#include "backend/gtk/gtk_queries.h"
#include "backend/gtk/gtk_web_context.h"
#include "shell/startup_page.h"

#ifndef QUILLMAR_WEBKIT_EXEC_DIR
#define QUILLMAR_WEBKIT_EXEC_DIR "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1"
#endif

namespace quillmar::backend::gtk {
namespace {

constexpr const char* RUNTIME_NAME = "WebKitGTK";
constexpr const char* DOWNLOAD_PAGE = "https://webkitgtk.org/";

struct DropState {
  DropReport report;
  bool inside = false;
};

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside) {
    state->inside = true;
    state->report("enter", {}, x, y);
  }
  state->report("over", {}, x, y);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // ours: the web view's own handling never sees the drag
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (state->inside) {
    state->inside = false;
    state->report("leave", {}, 0, 0);
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  gtk_drag_get_data(widget, context, uri_list, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  state->inside = false;
  state->report("drop", paths, x, y);
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The web view would otherwise load the dropped file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// Touch-pad pinches would zoom the page.
gboolean swallow_pinch(GtkWidget*, GdkEvent* event, gpointer) {
  return gdk_event_get_event_type(event) == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

gboolean on_activate_link(GtkLabel*, const gchar* uri, gpointer) {
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  return TRUE;  // handled: the dialog stays open
}

}  // namespace

std::string web_process_folder() {
  const char* overridden = g_getenv("WEBKIT_EXEC_PATH");
  return overridden != nullptr && *overridden != '\0' ? overridden : QUILLMAR_WEBKIT_EXEC_DIR;
}

bool web_runtime_present() {
  gchar* program = g_build_filename(web_process_folder().c_str(), "WebKitWebProcess", nullptr);
  bool present = g_file_test(program, G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(program, G_FILE_TEST_IS_DIR);
  g_free(program);
  return present;
}

void apply_language(const webview::WebViewSetup& setup) {
  if (!setup.language) return;
  const gchar* languages[] = {setup.language->c_str(), nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
}

WebKitWebView* create_web_view(WebKitUserContentManager* content, const webview::WebViewSetup& setup) {
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", setup.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
      nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "website-policies", policies, nullptr));
  g_object_unref(policies);

  const auto& switches = setup.switches;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, switches.scripts);
  webkit_settings_set_enable_developer_extras(settings, switches.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, switches.swipe_navigation);
  webkit_settings_set_media_playback_requires_user_gesture(settings, !setup.autoplay_without_gesture);
  if (switches.user_agent) webkit_settings_set_user_agent(settings, switches.user_agent->c_str());
  if (!switches.pinch_zoom) g_signal_connect(view, "event", G_CALLBACK(&swallow_pinch), nullptr);
  // A document kept for Back and Forward would come back without its bridge entry: the web-process
  // extension installs it only in documents it sees created, and the shell forgot what the
  // document registered when it went. Every document the window shows is a new one instead, as
  // after a reload.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Nothing but the server may answer for its origin: a worker a page registered would answer the
  // window's navigations in later runs (gtk_web_context.h).
  turn_off_service_workers(settings);
  // WebKitGTK zooms only when the embedder asks it to, so keyboard and wheel zoom stay off; it has
  // no status bar (link previews) either. Its standard context menu stays.
  return view;
}

void show_startup_background(GtkWindow* window, WebKitWebView* view) {
  const shell::PageColour colour = shell::STARTUP_BACKGROUND.shown(theme_of(GTK_WIDGET(window)) == "dark");
  const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  // The web view draws nothing before its first page has painted; the window's own background
  // shows through it until then. GTK draws that on its first frame, which comes a while after the
  // window is mapped; until then the X server shows the native window's background, which GTK 3
  // only sets through this deprecated call.
  char css[48];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green, colour.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // On this window's own style context: its children keep the theme's.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_widget_realize(GTK_WIDGET(window));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window)), &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void show_engine_background(WebKitWebView* view) {
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, &white);
}

void set_window_icon(GtkWindow* window, const settings::IconImage& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

void take_file_drops(WebKitWebView* view, DropReport report) {
  auto* state = new DropState{std::move(report), false};
  g_object_set_data_full(G_OBJECT(view), "quillmar-drops", state,
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data_received), state);
}

void run_missing_runtime_dialog() {
  auto text = webview::missing_runtime_dialog(RUNTIME_NAME, DOWNLOAD_PAGE);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gchar* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>", text.download_url.c_str(), text.download_url.c_str());
  gchar* first = g_markup_escape_text(text.first_line.c_str(), -1);
  gchar* lead = g_markup_escape_text(text.link_lead.c_str(), -1);
  gchar* last = g_markup_escape_text(text.last_line.c_str(), -1);
  gchar* markup = g_strconcat(first, "\n\n", lead, link, "\n\n", last, nullptr);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
  g_free(markup);
  g_free(last);
  g_free(lead);
  g_free(first);
  g_free(link);
  // The message area's label carries the link: clicking it opens the page and keeps the dialog.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data))
      g_signal_connect(child->data, "activate-link", G_CALLBACK(&on_activate_link), nullptr);
  }
  g_list_free(children);
  // GTK 3.24's message dialogs draw no image for their message type any more: put the theme's
  // error icon before the text, where the message type's image used to be.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  GtkWidget* row = gtk_widget_get_parent(area);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), icon, 0);
  gtk_widget_show(icon);
  gtk_dialog_run(GTK_DIALOG(dialog));  // Escape and OK both end it
  gtk_widget_destroy(dialog);
}

}  // namespace quillmar::backend::gtk
