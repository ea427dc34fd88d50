// The Win32 backend under Wine: its loop, its wake-ups and its window, with the runtime check,
// the missing-runtime dialog and the web view replaced through the backend's env.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/win32/icon_pixels.h"
#include "backend/win32/win32_backend.h"
#include "settings/app_settings.h"
#include "settings/default_window_icon.h"

namespace quillmar::backend::win32 {
namespace {

struct Recorder {
  std::vector<std::string> calls;  // "dialog", "web view", "bounds WxH", "focus"
};

class RecordingWebView final : public WebView {
 public:
  explicit RecordingWebView(Recorder& recorder) : recorder_(recorder) {}
  void evaluate_script(std::string_view script) override { recorder_.calls.push_back("eval " + std::string(script)); }
  void deliver(shell::DocumentId document, std::string_view script) override {
    recorder_.calls.push_back("deliver " + std::to_string(document) + " " + std::string(script));
  }
  void set_bounds(const RECT& r) override {
    recorder_.calls.push_back("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  }
  void focus() override { recorder_.calls.push_back("focus"); }
  void navigate(std::string_view address) override { recorder_.calls.push_back("navigate " + std::string(address)); }
  void show_html(std::string_view html) override { recorder_.calls.push_back("html " + std::string(html)); }
  bool ask_page(std::function<void(bool)>) override {
    recorder_.calls.push_back("ask page");
    return false;
  }
  void end_page() override { recorder_.calls.push_back("end page"); }

 private:
  Recorder& recorder_;
};

Win32BackendEnv test_env(Recorder& recorder, bool runtime, Result<void> dialog_result = ok()) {
  Win32BackendEnv env;
  env.runtime_available = [runtime] { return runtime; };
  env.show_missing_runtime_dialog = [&recorder, dialog_result] {
    recorder.calls.push_back("dialog");
    return dialog_result;
  };
  env.create_web_view = [&recorder](const WebViewRequest&) -> Result<std::unique_ptr<WebView>> {
    recorder.calls.push_back("web view");
    return std::unique_ptr<WebView>(std::make_unique<RecordingWebView>(recorder));
  };
  env.show_startup_failure_dialog = [&recorder](std::string_view message) {
    recorder.calls.push_back("failure dialog " + std::string(message));
  };
  return env;
}

struct EventLog final : shell::WindowEventSink {
  shell::Backend* backend = nullptr;
  std::vector<shell::WindowEventKind> kinds;
  void on_window_event(const std::string& label, const shell::WindowEvent& event) override {
    EXPECT_EQ(label, "main");
    kinds.push_back(event.kind);
    if (event.kind == shell::WindowEventKind::Destroyed) backend->quit();
  }
};

struct Fixture {
  Recorder recorder;
  std::unique_ptr<shell::Backend> backend;
  settings::AppSettings app = settings::build_app_settings().value();
  std::vector<std::string> scripts;
  webview::WebViewSetup setup;
  EventLog events;

  explicit Fixture(bool runtime, Result<void> dialog_result = ok())
      : backend(make_win32_backend(test_env(recorder, runtime, std::move(dialog_result)))) {
    events.backend = backend.get();
  }
  shell::WindowCreateRequest request() { return {app.windows.at(0), app, "http://localhost:8787/", scripts, setup}; }
};

HWND find_main_window() { return FindWindowW(L"QuillmarWindow", L"Quillmar"); }

TEST(Win32Backend, WakeUpsFromAnotherThreadRunOnTheUiThreadInPostingOrder) {
  Fixture f(false);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  constexpr int count = 2000;
  struct Call {
    shell::Backend* backend;
    std::vector<std::pair<int, DWORD>>* seen;
    int index;
  };
  std::vector<std::pair<int, DWORD>> seen;
  std::vector<Call> calls;
  for (int i = 0; i < count; ++i) calls.push_back(Call{f.backend.get(), &seen, i});
  std::thread poster;
  f.backend->run([&] {
    poster = std::thread([&] {
      for (auto& call : calls) {
        (void)f.backend->wake(
            [](void* data) {
              auto* c = static_cast<Call*>(data);
              c->seen->emplace_back(c->index, GetCurrentThreadId());
              if (c->index == count - 1) c->backend->quit();
            },
            &call);
      }
    });
  });
  poster.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(seen[i].first, i);
    EXPECT_EQ(seen[i].second, GetCurrentThreadId());
  }
}

TEST(Win32Backend, ReadyRunsOnceAndAWakeUpAfterTheLoopIsDropped) {
  Fixture f(false);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  int ready = 0;
  f.backend->run([&] {
    ++ready;
    f.backend->quit();
  });
  EXPECT_EQ(ready, 1);

  bool late_ran = false;
  EXPECT_FALSE(f.backend->wake([](void* ran) { *static_cast<bool*>(ran) = true; }, &late_ran).ok());
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_FALSE(late_ran);
}

TEST(Win32Backend, TheWindowHasTheSettingsSizeTitleAndIconAndClosesOnRequest) {
  Fixture f(true);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  HWND hwnd = nullptr;
  std::unique_ptr<shell::NativeWindow> native;  // the shell's part: kept until the loop has ended
  f.backend->run([&] {
    auto window = f.backend->create_window(f.request(), f.events);
    ASSERT_TRUE(window) << window.error().message;
    hwnd = find_main_window();
    ASSERT_NE(hwnd, nullptr);

    EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HICON), 0) << "the class carries an icon of its own";
    EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HICONSM), 0);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    auto state = window.value()->state(shell::STATE_ALL);
    EXPECT_EQ(state.title, "Quillmar");
    EXPECT_TRUE(state.visible && state.decorated && state.resizable && state.closable);

    auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = 16;
    format.bmiHeader.biHeight = -16;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 16, pixels.data(), &format, DIB_RGB_COLORS), 16);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(pixels, bgra_from_rgba(settings::DEFAULT_WINDOW_ICON_RGBA)) << "channels reordered, alpha kept";

    native = std::move(window).value();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(find_main_window(), nullptr);
  // The close request comes first, the window's end last; losing the focus on the way is allowed.
  const auto& kinds = f.events.kinds;
  const auto close = std::find(kinds.begin(), kinds.end(), shell::WindowEventKind::CloseRequested);
  ASSERT_NE(close, kinds.end());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), shell::WindowEventKind::Destroyed), 1);
  EXPECT_EQ(kinds.back(), shell::WindowEventKind::Destroyed);
  for (auto later = close + 1; later != kinds.end(); ++later) {
    EXPECT_TRUE(*later == shell::WindowEventKind::Focused || *later == shell::WindowEventKind::Destroyed);
  }
  ASSERT_FALSE(f.recorder.calls.empty());
  EXPECT_EQ(f.recorder.calls.front(), "web view");
  EXPECT_EQ(f.recorder.calls.at(1), "bounds 800x600");
}

struct NoRuntimeCase {
  const char* name;
  Result<void> dialog;
  std::string expected_error;
};

class Win32BackendWithoutRuntime : public ::testing::TestWithParam<NoRuntimeCase> {};

TEST_P(Win32BackendWithoutRuntime, ShowsTheDialogThenFailsWithoutLeavingAWindow) {
  Fixture f(false, GetParam().dialog);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  f.backend->run([&] {
    auto window = f.backend->create_window(f.request(), f.events);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().message, GetParam().expected_error);
    f.backend->quit();
  });
  EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"dialog"}) << "no web view without a runtime";
  EXPECT_EQ(find_main_window(), nullptr);
  EXPECT_TRUE(f.events.kinds.empty()) << "a window that failed reported events";
}

// A failed start is shown on screen; after the missing-runtime dialog, which said why already, it
// is not shown again (unless that dialog could not be shown).
TEST_P(Win32BackendWithoutRuntime, AFailedStartIsShownUnlessTheMissingRuntimeDialogSaidWhy) {
  Fixture f(false, GetParam().dialog);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  f.backend->run([&] {
    EXPECT_FALSE(f.backend->create_window(f.request(), f.events));
    f.backend->quit();
  });
  f.backend->show_startup_failure("Failed to setup app: could not find the WebView2 Runtime");
  std::vector<std::string> expected = {"dialog"};
  if (!GetParam().dialog) expected.push_back("failure dialog Failed to setup app: could not find the WebView2 Runtime");
  EXPECT_EQ(f.recorder.calls, expected);
}

TEST(Win32Backend, AFailedStartWithARuntimeIsShownInTheFailureDialog) {
  Fixture f(true);
  ASSERT_TRUE(f.backend->create_event_loop(f.app.identifier));
  const std::string text = "failed to start lan-server sidecar: working directory C:\\q\\_up_: not found";
  f.backend->show_startup_failure(text);
  EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"failure dialog " + text});
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, Win32BackendWithoutRuntime,
    ::testing::Values(NoRuntimeCase{"Shown", ok(), "could not find the WebView2 Runtime"},
                      NoRuntimeCase{"Failed", make_error("no comctl32"),
                                    "could not find the WebView2 Runtime (no comctl32)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::backend::win32
