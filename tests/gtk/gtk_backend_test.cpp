// The GTK backend's windows on a private X display, read back through the widget tree.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "harness.h"
#include "settings/app_settings.h"
#include "shell/backend.h"
#include "shell/menu_host.h"
#include "shell/menu_model.h"
#include "webview/webview_setup.h"

namespace quillmar::shell {
namespace {

class NoEvents final : public WindowEventSink {
 public:
  void on_window_event(const std::string&, const WindowEvent&) override {}
};

void for_each_widget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      for_each_widget(GTK_WIDGET(child->data), visit);
    }
    g_list_free(children);
  }
}

void run_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class GtkBackendWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.emplace();
    ::setenv("DISPLAY", session_->display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->session_bus().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    backend_ = make_platform_backend();
    ASSERT_TRUE(backend_->create_event_loop().ok());
    auto built = settings::build_app_settings();
    ASSERT_TRUE(built.ok());
    settings_.emplace(std::move(built).value());
    setup_ = webview::make_webview_setup(settings_->windows.at(0), nullptr);
    WindowCreateRequest request{settings_->windows.at(0), *settings_, "about:blank", scripts_, setup_};
    auto window = backend_->create_window(request, events_);
    ASSERT_TRUE(window.ok()) << window.error().message;
    window_ = std::move(window).value();
    run_pending_events();
  }

  void TearDown() override {
    window_.reset();
    run_pending_events();
    backend_.reset();
  }

  GtkWidget* toplevel() const {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
      if (title != nullptr && std::string(title) == "Quillmar") found = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return found;
  }

  std::optional<e2e::Xvfb> session_;
  std::unique_ptr<Backend> backend_;
  std::optional<settings::AppSettings> settings_;
  webview::WebViewSetup setup_;
  std::vector<std::string> scripts_;
  NoEvents events_;
  std::unique_ptr<NativeWindow> window_;
};

TEST_F(GtkBackendWindow, ShowingTheWindowAgainKeepsAMenuItemsEmptyIconSlotHidden) {
  auto bar = std::make_shared<MenuNode>(MenuKind::Menu, "bar");
  auto iconless = std::make_shared<MenuNode>(MenuKind::Icon, "iconless");
  ASSERT_TRUE(iconless->set_text("No icon yet").ok());
  ASSERT_TRUE(bar->append({iconless}).ok());
  ASSERT_NE(window_->menu_host(), nullptr);
  window_->menu_host()->set_menu_bar(bar, [](const std::shared_ptr<MenuNode>&) {});
  window_->show();
  run_pending_events();

  GtkWidget* window = toplevel();
  ASSERT_NE(window, nullptr);
  int images = 0, shown_images = 0;
  for_each_widget(window, [&](GtkWidget* widget) {
    if (!GTK_IS_IMAGE(widget)) return;
    ++images;
    if (gtk_widget_get_visible(widget)) ++shown_images;
  });
  EXPECT_EQ(images, 1) << "the icon item has one image slot";
  EXPECT_EQ(shown_images, 0) << "showing the window revealed the empty icon slot";
  EXPECT_TRUE(gtk_widget_get_visible(window));
}

}  // namespace
}  // namespace quillmar::shell
