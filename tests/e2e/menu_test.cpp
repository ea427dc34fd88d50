// Menus in a real window: a page builds a menu bar, installs it and reads it back; the bar is on
// screen above the page; clicks, keys and a context menu driven through the X server reach the
// page as events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <iostream>
#include <thread>

#include "harness.h"
#include "launcher_test.h"

// After everything else: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmar::e2e {
namespace {

using nlohmann::json;

// The page's background, rgb(32, 80, 160) in menu.html.
constexpr unsigned long PAGE_RED = 32, PAGE_GREEN = 80, PAGE_BLUE = 160;

class Menu : public LauncherTest {};

// Input as a user gives it, through the XTEST extension (xdotool without a window argument).
void xdotool(const Xvfb& xvfb, const Installation& inst, const std::vector<std::string>& args) {
  Process tool("/usr/bin/xdotool", args, {{"DISPLAY", xvfb.display()}, {"PATH", "/usr/bin:/bin"}}, inst.root(),
               inst.root() / "xdotool.out", inst.root() / "xdotool.err");
  auto status = tool.wait_for_exit(30s);
  ASSERT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "xdotool failed: " << read_file(inst.root() / "xdotool.err");
}

// Reads pixels of the screen and counts its mapped windows: an open menu is a window of its own.
class Screen {
 public:
  explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  }
  ~Screen() { XCloseDisplay(display_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool is_page_colour(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    unsigned long r = (pixel & image->red_mask) >> 16, g = (pixel & image->green_mask) >> 8,
                  b = pixel & image->blue_mask;
    XDestroyImage(image);
    return r == PAGE_RED && g == PAGE_GREEN && b == PAGE_BLUE;
  }

  int mapped_windows() {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    int mapped = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable) ++mapped;
    }
    if (children != nullptr) XFree(children);
    return mapped;
  }

  // Waits until more windows than `before` are mapped: the menu is open and holds the keyboard.
  bool wait_for_more_windows(int before, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (mapped_windows() > before) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  Display* display_;
};

TEST_F(Menu, APageBuildsAMenuBarThatIsShownAndWhoseClicksReachThePage) {
  LauncherOnPage run("menu.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());

  auto event_of = [&](const std::string& name, const std::function<bool(const json&)>& also = nullptr) {
    auto event = inst.wait_for_event(
        [&](const json& e) {
          return (e.value("event", "") == name && (!also || also(e))) || e.value("event", "") == "error";
        },
        60s);
    if (event && event->value("event", "") == "error") {
      ADD_FAILURE() << "the page failed: " << event->dump();
      return json();
    }
    if (!event) ADD_FAILURE() << inst.saw_instead("the page's \"" + name + "\" report");
    return event ? *event : json();
  };

  // What the page read back.
  json ready = event_of("menu-ready");
  ASSERT_TRUE(ready.is_object());
  const json& results = ready["results"];
  ASSERT_EQ(results["bar"].size(), 2u) << results.dump();
  EXPECT_EQ(results["bar"][0]["id"], "file");
  EXPECT_EQ(results["bar"][0]["kind"], "submenu");
  EXPECT_EQ(results["bar"][0]["items"], 4);
  EXPECT_EQ(results["bar"][1]["id"], "help");
  const json& file = results["file"];
  ASSERT_EQ(file.size(), 4u) << file.dump();
  EXPECT_EQ(file[0]["accelerator"], "CmdOrCtrl+N");
  EXPECT_EQ(file[1]["kind"], "separator");
  EXPECT_EQ(file[2]["kind"], "check");
  EXPECT_EQ(file[2]["checked"], false);
  EXPECT_EQ(file[3]["kind"], "icon");
  EXPECT_EQ(file[3]["icon"], (json{{"width", 16}, {"height", 16}}));
  EXPECT_EQ(results["found"]["rid"], file[3]["rid"]);
  EXPECT_EQ(results["badAccelerator"]["ok"], false);
  EXPECT_EQ(results["badAccelerator"]["value"],
            "invalid args for command menu.set_accelerator: invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
  EXPECT_EQ(
      results["wrongKind"]["value"].get<std::string>().find("is an image, not part of a menu") != std::string::npos,
      true)
      << results["wrongKind"];

  // The menu bar sits above the page: the web view starts lower and is shorter by as much.
  const int bar_height = results["webview"]["y"];
  const int left = results["client"]["x"], top = results["client"]["y"];
  EXPECT_GT(bar_height, 10) << results.dump();
  EXPECT_LT(bar_height, 80) << results.dump();
  EXPECT_EQ(results["webview"]["x"], 0);
  EXPECT_EQ(results["webviewSize"]["height"].get<int>(), results["clientSize"]["height"].get<int>() - bar_height);

  Screen screen(xvfb.display());
  const int no_menu_open = screen.mapped_windows();
  // The page has painted once its colour shows below the bar.
  for (int i = 0; i < 100 && !screen.is_page_colour(left + 300, top + bar_height + 200); ++i)
    std::this_thread::sleep_for(50ms);
  save_artifact(x, "menu-bar");
  EXPECT_TRUE(screen.is_page_colour(left + 300, top + bar_height + 200)) << "the page shows below the bar";
  EXPECT_FALSE(screen.is_page_colour(left + 300, top + bar_height / 2)) << "the bar, not the page, is at the top";

  // A click on "File", then the first item: "New".
  const int file_x = left + 18, bar_y = top + bar_height / 2;
  xdotool(xvfb, inst, {"mousemove", std::to_string(file_x), std::to_string(bar_y), "click", "1"});
  ASSERT_TRUE(screen.wait_for_more_windows(no_menu_open, 10s)) << inst.saw_instead("the File menu to open");
  save_artifact(x, "menu-file-open");
  xdotool(xvfb, inst, {"key", "Down", "Return"});
  json first = event_of("menu", [](const json& e) { return e["n"] == 1; });
  EXPECT_EQ(first["payload"], (json{{"id", "new"}}));

  // The check item, past the separator: it is checked, and the page reads it so.
  xdotool(xvfb, inst, {"mousemove", std::to_string(file_x), std::to_string(bar_y), "click", "1"});
  ASSERT_TRUE(screen.wait_for_more_windows(no_menu_open, 10s)) << inst.saw_instead("the File menu to open again");
  xdotool(xvfb, inst, {"key", "Down", "Down", "Return"});
  json second = event_of("menu", [](const json& e) { return e["n"] == 2; });
  EXPECT_EQ(second["payload"], (json{{"id", "autosave"}, {"checked", true}}));
  EXPECT_EQ(second["checked"], true);

  // Then the page opens a context menu; its item reports like the bar's.
  json popup = event_of("popup");
  ASSERT_TRUE(popup.is_object());
  ASSERT_TRUE(screen.wait_for_more_windows(no_menu_open, 10s)) << inst.saw_instead("the context menu to open");
  save_artifact(x, "menu-context");
  xdotool(xvfb, inst, {"key", "Down", "Return"});
  json third = event_of("menu", [](const json& e) { return e["n"] == 3; });
  EXPECT_EQ(third["payload"], (json{{"id", "rename"}}));

  // A keyboard shortcut of the bar works without opening it.
  xdotool(xvfb, inst, {"mousemove", std::to_string(left + 300), std::to_string(top + bar_height + 200)});
  xdotool(xvfb, inst, {"key", "ctrl+shift+s"});
  json fourth = event_of("menu", [](const json& e) { return e["n"] == 4; });
  EXPECT_EQ(fourth["payload"], (json{{"id", "autosave"}, {"checked", false}}));

  x.request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << inst.launcher_stderr();
  // GTK reports misuse of its widgets here: a destroyed menu item touched, an accelerator it can't
  // read, a context menu opened without what it needs.
  const std::string err = inst.launcher_stderr();
  for (const char* complaint : {"Gtk-WARNING", "Gtk-CRITICAL", "GLib-GObject-WARNING", "GLib-GObject-CRITICAL"}) {
    EXPECT_EQ(err.find(complaint), std::string::npos) << err;
  }
}

// A context menu holds the pointer and keyboard while it is open; a close request then still closes
// the window: the menu goes first, the server is stopped and the launcher ends with status 0. From
// the window manager and from an end signal alike.
TEST_F(Menu, ACloseRequestWhileAContextMenuIsOpenClosesTheWindow) {
  for (const char* how : {"window manager", "SIGTERM"}) {
    SCOPED_TRACE(how);
    LauncherOnPage run("context-menu.html");
    auto& [xvfb, inst, launcher, x] = run;
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    auto record = inst.wait_for_record(60s);
    ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");
    const pid_t server = (*record)["pid"].get<pid_t>();
    Screen screen(xvfb.display());
    const int no_menu_open = screen.mapped_windows();
    ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over in the launcher's log");
    auto popup = inst.wait_for_event([](const json& e) { return e.value("event", "") == "popup" || e.value("event", "") == "error"; }, 60s);
    ASSERT_TRUE(popup.has_value()) << inst.saw_instead("the page's \"popup\" report");
    ASSERT_EQ(popup->value("event", ""), "popup") << popup->dump();
    ASSERT_TRUE(screen.wait_for_more_windows(no_menu_open, 10s)) << inst.saw_instead("the context menu to open");

    if (std::string(how) == "SIGTERM") {
      ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    } else {
      x.request_close(window->id);
    }
    auto status = launcher->wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(process_alive(server)) << "the server outlived the close request";
    const std::string err = inst.launcher_stderr();
    for (const char* complaint : {"Gtk-WARNING", "Gtk-CRITICAL", "GLib-GObject-WARNING", "GLib-GObject-CRITICAL"}) {
      EXPECT_EQ(err.find(complaint), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace quillmar::e2e
