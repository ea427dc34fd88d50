// The GTK backend's windows on a private X display, read back through the widget tree.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/server.h"
#include "harness/harness.h"
#include "settings/app_settings.h"
#include "shell/backend.h"
#include "shell/menu_host.h"
#include "shell/menu_model.h"
#include "shell/page_scripts/page_scripts.h"
#include "shell/startup_page.h"
#include "webview/webview_setup.h"

namespace quillmar::shell {
namespace {

using namespace std::chrono_literals;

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

// Runs the loop until `done` holds, waking at least every 10 ms, for at most 5 s; a layout change
// lands on a frame-clock tick, which is not pending at once. Returns whether `done` held.
template <typename Condition>
bool run_until(Condition done) {
  bool waited_out = false;
  const guint limit = g_timeout_add(5000, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &waited_out);
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !waited_out) gtk_main_iteration_do(TRUE);
  g_source_remove(tick);
  if (!waited_out) g_source_remove(limit);
  return done();
}

// Runs the loop until `widget` has been given a new size or place and its window's frame clock has
// finished painting a frame after that (at most 5 s): what that layout asked of the window (a new
// size, say) has been done, and the sizes read now are the ones it left. Returns whether it came.
bool run_until_laid_out_again(GtkWidget* widget) {
  struct Progress {
    bool allocated = false;
    bool painted = false;
  } progress;
  auto on_allocated = +[](GtkWidget*, GdkRectangle*, gpointer data) { static_cast<Progress*>(data)->allocated = true; };
  auto on_painted = +[](GdkFrameClock*, gpointer data) {
    auto* seen = static_cast<Progress*>(data);
    seen->painted = seen->allocated;
  };
  const gulong allocated = g_signal_connect(widget, "size-allocate", G_CALLBACK(on_allocated), &progress);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(widget));
  const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(on_painted), &progress);
  const bool done = run_until([&] { return progress.painted; });
  g_signal_handler_disconnect(clock, painted);
  g_signal_handler_disconnect(widget, allocated);
  return done;
}

class GtkBackendWindow : public ::testing::Test {
 protected:
  // One display and one toolkit connection for the whole program: GTK connects once.
  static void SetUpTestSuite() {
    session_ = new harness::Xvfb;
    ::setenv("DISPLAY", session_->display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->session_bus().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    backend_ = make_platform_backend().release();
    loop_created_ = backend_->create_event_loop(settings::IDENTIFIER).ok();
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete session_;
  }

  void SetUp() override {
    ASSERT_TRUE(loop_created_);
    auto built = settings::build_app_settings();
    ASSERT_TRUE(built.ok());
    settings_.emplace(std::move(built).value());
    setup_ = webview::make_webview_setup(settings_->windows.at(0), nullptr);
    open_window("about:blank");
  }

  void open_window(const std::string& start_url) {
    WindowCreateRequest request{settings_->windows.at(0), *settings_, start_url, scripts_, setup_};
    auto window = backend_->create_window(request, events_);
    ASSERT_TRUE(window.ok()) << window.error().message;
    window_ = std::move(window).value();
  }

  // A new window at `start_url`, asked at once to set its page's title to `title`; its web view,
  // once it has loaded and shows that title or 20 s have passed.
  WebKitWebView* open_window_and_retitle(const std::string& start_url, const std::string& title) {
    window_.reset();
    run_pending_events();
    open_window(start_url);
    window_->evaluate_script("document.title = '" + title + "';");
    WebKitWebView* view = web_view();
    if (view == nullptr) return nullptr;
    harness::poll_until(20s, [&] {
      run_pending_events();
      const char* shown = webkit_web_view_get_title(view);
      return !webkit_web_view_is_loading(view) && shown != nullptr && title == shown;
    });
    return view;
  }

  WebKitWebView* web_view() const {
    WebKitWebView* found = nullptr;
    for_each_widget(toplevel(), [&](GtkWidget* widget) {
      if (WEBKIT_IS_WEB_VIEW(widget)) found = WEBKIT_WEB_VIEW(widget);
    });
    return found;
  }

  void TearDown() override {
    window_.reset();
    run_pending_events();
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

  static inline harness::Xvfb* session_ = nullptr;
  static inline Backend* backend_ = nullptr;
  static inline bool loop_created_ = false;
  std::optional<settings::AppSettings> settings_;
  webview::WebViewSetup setup_;
  std::vector<std::string> scripts_;
  NoEvents events_;
  std::unique_ptr<NativeWindow> window_;
};

std::string title_of(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title != nullptr ? title : "";
}

TEST_F(GtkBackendWindow, AScriptEvaluatedWhileTheFirstDocumentLoadsRunsInThatDocument) {
  // The start page's load has begun and not committed when the script comes, as when the launcher
  // hands the window over while the first load is still on its way.
  WebKitWebView* view = open_window_and_retitle("data:text/html,<title>start page</title>", "changed by the script");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(title_of(view), "changed by the script") << "the script ran in the document that was about to go";
}

// What `expression` gives in the page the web view shows, as text.
std::string page_value(WebKitWebView* view, const char* expression) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, expression, -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          answer->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        answer->done = true;
      },
      &answer);
  harness::poll_until(20s, [&] {
    run_pending_events();
    return answer.done;
  });
  return answer.text;
}

// A loopback port that refuses connections: bound for as long as it lives, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd_); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool ok() const { return port_ != 0; }

 private:
  int fd_;
  int port_ = 0;
};

// The start address refuses the connection, as the server's does before it is up: the window
// shows the start-up page under that address, and a script asked for while the load was failing
// (a hand-over, the failure notice) runs in the start-up page, not in the document it replaced.
// A load that fails later shows the web view's own error page.
TEST_F(GtkBackendWindow, AFailedFirstLoadShowsTheStartupPageWhichRunsTheHeldScripts) {
  RefusingPort port;
  ASSERT_TRUE(port.ok());
  WebKitWebView* view = open_window_and_retitle(port.address(), "held script ran");
  ASSERT_NE(view, nullptr);
  auto title = [view] { return title_of(view); };
  EXPECT_EQ(title(), "held script ran") << "the script ran in a document the start-up page replaced";
  EXPECT_EQ(page_value(view, "document.querySelector('.name').textContent"), "Quillmar");
  EXPECT_EQ(page_value(view, "getComputedStyle(document.body).backgroundColor"), "rgb(238, 241, 245)");
  EXPECT_EQ(page_value(view, "location.href"), port.address()) << "the start-up page keeps the failing address";

  window_->evaluate_script("location.replace('" + port.address() + "');");
  std::string later;
  harness::poll_until(20s, [&] {
    run_pending_events();
    if (webkit_web_view_is_loading(view)) return false;
    later = page_value(view, "document.body ? document.body.textContent.trim() : ''");
    return title() != "held script ran" && !later.empty();
  });
  EXPECT_NE(title(), "held script ran") << "the later load never replaced the start-up page";
  EXPECT_FALSE(later.empty());
  EXPECT_NE(later, "Quillmar") << "a later failed load showed the start-up page";
}

// The web view's own colour as a page would write it.
std::string css_colour(WebKitWebView* view) {
  GdkRGBA colour{};
  webkit_web_view_get_background_color(view, &colour);
  auto byte = [](double part) { return std::to_string(static_cast<int>(part * 255.0 + 0.5)); };
  return "rgb(" + byte(colour.red) + ", " + byte(colour.green) + ", " + byte(colour.blue) + ")";
}

// Until a page paints, the window shows the web view's own colour: from its creation on that is
// the start-up page's background, in the variant the page itself shows (dark when GTK's settings
// ask for it), so that the start-up page's first paint changes nothing of it. Any other document
// gets the engine's white, which pages without a background of their own are made for.
TEST_F(GtkBackendWindow, TheWebViewHasTheStartupPagesColourUntilAnotherDocumentCommits) {
  RefusingPort port;
  ASSERT_TRUE(port.ok());
  GtkSettings* toolkit = gtk_settings_get_default();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    g_object_set(toolkit, "gtk-application-prefer-dark-theme", dark, nullptr);
    window_.reset();
    run_pending_events();
    open_window(port.address());
    WebKitWebView* view = web_view();
    ASSERT_NE(view, nullptr);
    const std::string created = css_colour(view);
    window_->evaluate_script("document.title = 'start-up page';");
    ASSERT_TRUE(harness::poll_until(20s, [&] {
      run_pending_events();
      return !webkit_web_view_is_loading(view) && title_of(view) == "start-up page";
    })) << "the start-up page did not load";
    EXPECT_EQ(page_value(view, "String(matchMedia('(prefers-color-scheme: dark)').matches)"), dark ? "true" : "false");
    EXPECT_EQ(created, page_value(view, "getComputedStyle(document.body).backgroundColor"))
        << "the web view's colour is not the one the start-up page shows";
    EXPECT_EQ(css_colour(view), created);

    window_->load("data:text/html,<title>another page</title>");
    EXPECT_TRUE(harness::poll_until(20s, [&] {
      run_pending_events();
      return title_of(view) == "another page";
    }));
    EXPECT_EQ(css_colour(view), "rgb(255, 255, 255)");
  }
  g_object_set(toolkit, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// Waits until `expression` gives `wanted` in the page, for 20 s at most; what it gave last.
std::string wait_for_page_value(WebKitWebView* view, const char* expression, const std::string& wanted) {
  std::string last;
  harness::poll_until(20s, [&] {
    run_pending_events();
    return (last = page_value(view, expression)) == wanted;
  });
  return last;
}

// The start-up page says what it waits for once a start takes longer than a moment: a line and
// three dots appear after 2 s, CSS alone, and not before (read with the page's animations set to
// just before and just after that point). Nothing moves: one dot after the other is lit; for those
// who ask for reduced motion (GTK's gtk-enable-animations off) the dots are lit alike and still,
// and no animation runs once the line is there. The failure notice replaces the body, and every
// animation goes with it.
TEST_F(GtkBackendWindow, TheStartupPageShowsItIsWaitingAndStopsAllAnimationWhenReplaced) {
  RefusingPort port;
  ASSERT_TRUE(port.ok());
  GtkSettings* toolkit = gtk_settings_get_default();
  const char* moving =
      "String(document.getAnimations().some(function (a) { return a.effect.getKeyframes().some(function (k) {"
      " return 'transform' in k || 'left' in k || 'top' in k || 'translate' in k; }); }))";
  const char* running = "String(document.getAnimations().some(function (a) { return a.playState === 'running'; }))";
  const char* dots =
      "Array.from(document.querySelectorAll('.dot'), function (d) { return getComputedStyle(d).opacity; }).join(' ')";
  // The line's opacity with every animation of the page set to `ms` after it started, and then
  // playing on from where it was.
  auto line_at = [](int ms) {
    return "var line = document.querySelector('.waiting');"
           "var kept = document.getAnimations().map(function (a) { return [a, a.currentTime]; });"
           "kept.forEach(function (k) { k[0].currentTime = " + std::to_string(ms) + "; });"
           "var opacity = getComputedStyle(line).opacity;"
           "kept.forEach(function (k) { k[0].currentTime = k[1]; });"
           "opacity";
  };
  // The three dots' opacities, "0.25 1 0.25", all one.
  auto alike = [](const std::string& opacities) {
    std::istringstream in(opacities);
    std::vector<std::string> each{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    return each.size() == 3 && each[0] == each[1] && each[1] == each[2];
  };
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    g_object_set(toolkit, "gtk-enable-animations", !reduced, nullptr);
    WebKitWebView* view = open_window_and_retitle(port.address(), "waiting");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(title_of(view), "waiting");
    EXPECT_EQ(page_value(view, "String(matchMedia('(prefers-reduced-motion: reduce)').matches)"),
              reduced ? "true" : "false");
    EXPECT_EQ(page_value(view, "document.scripts.length + ''"), "0") << "the start-up page runs no script of its own";
    EXPECT_EQ(page_value(view, line_at(1900).c_str()), "0") << "the line shows before the wait is over";
    EXPECT_NE(page_value(view, line_at(2450).c_str()), "0") << "the line does not show once the wait is over";
    EXPECT_EQ(wait_for_page_value(view, "getComputedStyle(document.querySelector('.waiting')).opacity", "1"), "1")
        << "the waiting line never appeared";
    EXPECT_EQ(page_value(view, "document.querySelector('.waiting').textContent"), "Starting lan-server\u2026");
    EXPECT_EQ(page_value(view, moving), "false");
    std::string seen;
    if (reduced) {
      EXPECT_EQ(page_value(view, running), "false") << "an animation runs for reduced motion";
      EXPECT_EQ(page_value(view, dots), "1 1 1");
    } else {
      EXPECT_EQ(page_value(view, running), "true") << "nothing shows that the start goes on";
      EXPECT_TRUE(harness::poll_until(20s, [&] {
        run_pending_events();
        return !alike(seen = page_value(view, dots));
      })) << "no dot is lit on its own: " << seen;
    }

    window_->evaluate_script(app::FAILURE_PAGE_SCRIPT);
    EXPECT_EQ(wait_for_page_value(view, "document.body.textContent", "Quillmar server failed to start"),
              "Quillmar server failed to start");
    EXPECT_EQ(page_value(view, "document.getAnimations().length + ''"), "0") << "an animation outlived the page's body";
  }
  g_object_set(toolkit, "gtk-enable-animations", TRUE, nullptr);
}

// What the WebView2 bridge script needs of window.chrome.webview: it keeps what the document
// posted, and answer() hands the document a web message.
constexpr const char* STAND_IN_WEBVIEW2_CHANNEL = R"js(window.chrome = { webview: (function () {
    var listeners = [];
    return {
      posted: [],
      postMessage: function (text) { this.posted.push(JSON.parse(text)); },
      addEventListener: function (name, fn) { if (name === 'message') listeners.push(fn); },
      answer: function (data) { listeners.forEach(function (fn) { fn({ data: data }); }); }
    };
  })() };)js";

// The WebView2 bridge script (shell/page_scripts: bridge_win32.js called with bridge.js), run by
// WebKit against a stand-in window.chrome.webview. Nothing else runs that script off Windows: this
// shows that its parts compose into a working bridge, with the request and answer forms the
// WebView2 binding reads and writes.
TEST_F(GtkBackendWindow, TheWebView2BridgeScriptSendsWebMessagesAndTakesItsAnswers) {
  scripts_ = {STAND_IN_WEBVIEW2_CHANNEL, page_scripts::win32_bridge_script("\"0123abcd\"")};
  WebKitWebView* view = open_window_and_retitle("data:text/html,<title>start</title>", "bridge page");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(title_of(view), "bridge page");

  EXPECT_EQ(page_value(view, "JSON.stringify(Object.keys(window.__quillmar))"),
            R"(["invoke","callback","uncallback"])");
  EXPECT_EQ(page_value(view, "String(Object.isFrozen(window.__quillmar))"), "true");
  // The script announced its document when it ran; its requests carry the same token and the
  // document's own origin as it was when the document was created (a data: document's is opaque),
  // whatever the page's scripts put in its place later.
  EXPECT_EQ(page_value(view, "var announced = chrome.webview.posted[0];"
                             "JSON.stringify([chrome.webview.posted.length, Object.keys(announced), announced.key,"
                             "                announced.origin, /^[0-9a-f]{32}$/.test(announced.document)])"),
            R"([1,["key","document","origin"],"0123abcd","null",true])");
  EXPECT_EQ(page_value(view, "self.origin = 'http://localhost:8787';"
                             "window.__quillmar.invoke('window.title', { a: 1 });"
                             "var sent = chrome.webview.posted[1];"
                             "JSON.stringify([sent.key, sent.origin, sent.id, sent.operation, sent.args,"
                             "                sent.document === announced.document, self.origin])"),
            R"(["0123abcd","null",1,"window.title","{\"a\":1}",true,"http://localhost:8787"])");

  // An answer is taken only by the document whose token it carries.
  page_value(view,
             "window.__quillmar.invoke('app.name').then(function (name) { document.title = 'answered ' + name; });"
             "var asked = chrome.webview.posted[2];"
             "chrome.webview.answer({ document: 'another', id: asked.id, ok: true, body: '\"wrong\"' });"
             "chrome.webview.answer({ document: asked.document, id: asked.id, ok: true, body: '\"Quillmar\"' });");
  EXPECT_TRUE(run_until([&] { return title_of(view) == "answered Quillmar"; })) << title_of(view);
  page_value(view,
             "window.__quillmar.invoke('window.set_title')"
             "  .catch(function (text) { document.title = 'refused: ' + text; });"
             "var refused = chrome.webview.posted[3];"
             "chrome.webview.answer({ document: refused.document, id: refused.id, ok: false, body: 'not allowed' });");
  EXPECT_TRUE(run_until([&] { return title_of(view) == "refused: not allowed"; })) << title_of(view);

  EXPECT_EQ(page_value(view, "var heard = [];"
                             "var callback = window.__quillmar.callback(function (event) { heard.push(event); });"
                             "window.__quillmar.__deliver('ping', [[callback, 7]], { n: 42 });"
                             "JSON.stringify(heard)"),
            R"([{"event":"ping","id":7,"payload":{"n":42}}])");
}

// The WebView2 bridge script in a document the engine keeps for Back and shows again (WebKit's
// page cache, on here as WebView2's back-forward cache is): the document loads itself again, and
// what comes back is a new document with a new token, announced anew, never the kept one, whose
// token the binding dropped when it was left.
TEST_F(GtkBackendWindow, AKeptDocumentShownAgainByBackLoadsAgainWithTheWebView2BridgeScript) {
  harness::TempDir pages("quillmar-back-");
  for (const char* name : {"first", "second"}) {
    std::ofstream(pages.path / (std::string(name) + ".html")) << "<title>" << name << "</title>" << name;
  }
  const std::string first = "file://" + (pages.path / "first.html").string();
  const std::string second = "file://" + (pages.path / "second.html").string();
  scripts_ = {STAND_IN_WEBVIEW2_CHANNEL, page_scripts::win32_bridge_script("\"0123abcd\"")};
  WebKitWebView* view = open_window_and_retitle(first, "first");
  ASSERT_NE(view, nullptr);
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), TRUE);
  auto shown = [&](const char* title) {
    return harness::poll_until(20s, [&] {
      run_pending_events();
      return !webkit_web_view_is_loading(view) && title_of(view) == title;
    });
  };
  const std::string token = page_value(view, "window.kept = 'kept'; chrome.webview.posted[0].document");
  ASSERT_EQ(token.size(), 32u) << token;
  // Let the document's lifetime events run their course, so the engine may keep it for Back.
  ASSERT_TRUE(run_until([&] { return page_value(view, "document.readyState") == "complete"; }));
  window_->load(second);
  ASSERT_TRUE(shown("second"));
  webkit_web_view_go_back(view);
  ASSERT_TRUE(shown("first"));
  // The kept document would show `kept`; the document that loaded in its place has its own token.
  EXPECT_TRUE(harness::poll_until(20s, [&] {
    run_pending_events();
    return page_value(view, "typeof window.kept") == "undefined";
  })) << "the kept document is shown again, with the bridge token of its first life";
  EXPECT_EQ(page_value(view, "JSON.stringify([chrome.webview.posted.length, Object.keys(chrome.webview.posted[0])])"),
            R"([1,["key","document","origin"]])");
  const std::string again = page_value(view, "chrome.webview.posted[0].document");
  EXPECT_EQ(again.size(), 32u) << again;
  EXPECT_NE(again, token);
}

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

// A menu bar far wider than the window is cut off at the window's edge: the window keeps its
// width and the web view keeps its place below the bar; removing the bar gives the room back.
TEST_F(GtkBackendWindow, AMenuBarWiderThanTheWindowNeverWidensIt) {
  window_->show();
  run_pending_events();
  GtkWidget* window = toplevel();
  ASSERT_NE(window, nullptr);
  const int width = gtk_widget_get_allocated_width(window);

  auto bar = std::make_shared<MenuNode>(MenuKind::Menu, "bar");
  std::vector<std::shared_ptr<MenuNode>> items;
  for (int i = 0; i < 1000; ++i) {
    auto item = std::make_shared<MenuNode>(MenuKind::Item, "item" + std::to_string(i));
    ASSERT_TRUE(item->set_text("A rather long menu item " + std::to_string(i)).ok());
    items.push_back(item);
  }
  ASSERT_TRUE(bar->append(items).ok());
  GtkWidget* view = GTK_WIDGET(web_view());
  ASSERT_NE(view, nullptr);
  window_->menu_host()->set_menu_bar(bar, [](const std::shared_ptr<MenuNode>&) {});
  // The web view moves down under the bar.
  ASSERT_TRUE(run_until_laid_out_again(view)) << "the window was not laid out again with its bar";
  GtkAllocation at{};
  gtk_widget_get_allocation(view, &at);
  EXPECT_GT(at.y, 0) << "no bar above the web view";
  EXPECT_EQ(gtk_widget_get_allocated_width(window), width) << "the menu bar widened the window";
  EXPECT_EQ(at.width, width);
  EXPECT_GT(at.height, 0);

  window_->menu_host()->set_menu_bar(nullptr, nullptr);
  ASSERT_TRUE(run_until_laid_out_again(view)) << "the window was not laid out again without its bar";
  gtk_widget_get_allocation(view, &at);
  EXPECT_EQ(at.y, 0) << "a removed bar still takes room";
  EXPECT_EQ(gtk_widget_get_allocated_width(window), width);
}

// A page that sets its bar again (a new document, a reload) replaces the old one: the new bar is
// shown with its own height above the web view, however often that happens.
TEST_F(GtkBackendWindow, AMenuBarSetAgainReplacesTheOldOneAndIsShown) {
  window_->show();
  run_pending_events();
  GtkWidget* view = GTK_WIDGET(web_view());
  ASSERT_NE(view, nullptr);
  const auto view_top = [view] {
    GtkAllocation at{};
    gtk_widget_get_allocation(view, &at);
    return at.y;
  };
  for (int round = 0; round < 3; ++round) {
    auto bar = std::make_shared<MenuNode>(MenuKind::Menu, "bar" + std::to_string(round));
    auto item = std::make_shared<MenuNode>(MenuKind::Item, "item");
    ASSERT_TRUE(item->set_text("File").ok());
    ASSERT_TRUE(bar->append({item}).ok());
    window_->menu_host()->set_menu_bar(bar, [](const std::shared_ptr<MenuNode>&) {});
    EXPECT_TRUE(run_until([&] { return view_top() > 10; }))
        << "round " << round << ": no bar above the web view, which starts at " << view_top();
    if (round == 1) {
      window_->menu_host()->set_menu_bar(nullptr, nullptr);
      EXPECT_TRUE(run_until([&] { return view_top() == 0; })) << "a removed bar still takes " << view_top() << " px";
    }
  }
}

}  // namespace
}  // namespace quillmar::shell
