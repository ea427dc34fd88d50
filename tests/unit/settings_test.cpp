#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "settings/default_window_icon.h"

namespace quillmar::settings {
namespace {

AppSettings built() {
  auto s = build_app_settings();
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
  return std::move(s).value();
}

TEST(AppSettings, CarriesTheIdentityOtherPartsReadFromIt) {
  AppSettings s = built();
  EXPECT_EQ(s.product_name, "Quillmar");
  EXPECT_EQ(s.version, "2.0.0");
  EXPECT_EQ(s.identifier, "com.qe.quillmar");
  EXPECT_EQ(s.package.name, "Quillmar");
  EXPECT_EQ(s.package.version, (SemVer{2, 0, 0, "", ""}));
  EXPECT_EQ(s.package.library_name, "app");
  EXPECT_EQ(s.dist_url.to_string(), "http://localhost:8787/");
  ASSERT_TRUE(s.dev_url.has_value());
  EXPECT_EQ(s.dev_url->to_string(), "http://localhost:8080/");
  EXPECT_TRUE(s.assets.empty());
  EXPECT_EQ(s.assets.count("index.html"), 0u);
  EXPECT_TRUE(s.facility_settings.empty());
  EXPECT_EQ(s.bundle.external_binaries, std::vector<std::string>{"bin/lan-server"});
  EXPECT_EQ(s.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(s.bundle.windows.webview_install_mode, WebviewInstallMode::DownloadBootstrapper);
  EXPECT_FALSE(s.with_global_page_object);
}

TEST(AppSettings, TheMainWindowIsAPlainDecoratedResizableWindow) {
  AppSettings s = built();
  ASSERT_EQ(s.windows.size(), 1u);
  const WindowSettings& w = s.windows.front();
  EXPECT_EQ(s.find_window("main"), &w);
  EXPECT_EQ(s.find_window("other"), nullptr);
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create_at_start);
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.title, "Quillmar");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.always_on_top || w.transparent);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focused && w.focusable && w.decorations && w.shadow);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.devtools.has_value());
  EXPECT_FALSE(w.theme || w.user_agent || w.additional_browser_args || w.data_directory || w.proxy_url);
}

TEST(AppSettings, DefaultWindowIconRefersToTheConstantPixels) {
  AppSettings s = built();
  ASSERT_TRUE(s.default_window_icon.has_value());
  EXPECT_EQ(s.default_window_icon->width, 16u);
  EXPECT_EQ(s.default_window_icon->height, 16u);
  EXPECT_EQ(s.default_window_icon->rgba.size(), 1024u);
  EXPECT_EQ(s.default_window_icon->rgba.data(), DEFAULT_WINDOW_ICON_RGBA.data());
}

TEST(AppSettings, BuiltInTextsThatFailToParseFailTheBuild) {
  struct Case {
    BuiltInTexts texts;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {{"not an address", "http://localhost:8787/", "2.0.0"}, "invalid development address"},
      {{"http://localhost:8080/", "http://:8787/", "2.0.0"}, "invalid distribution address"},
      {{"http://localhost:8080/", "http://localhost:8787/", "2.0"}, "invalid package version"},
      {{"http://localhost:8080/", "http://localhost:8787/", "2.01.0"}, "invalid package version"},
  };
  for (const auto& c : cases) {
    auto s = build_app_settings(c.texts);
    ASSERT_FALSE(s.ok()) << c.expected_prefix;
    EXPECT_EQ(s.error().message.rfind(c.expected_prefix, 0), 0u) << s.error().message;
  }
}

TEST(ResolveStartAddress, OnlyExactlyIndexHtmlKeepsTheBaseAddress) {
  AppSettings s = built();
  struct Case {
    std::string start_page;
    std::string expected;
  };
  const Case cases[] = {
      {"index.html", "http://localhost:8787/"},
      {"Index.html", "http://localhost:8787/Index.html"},
      {"index.html ", "http://localhost:8787/index.html "},
      {"./index.html", "http://localhost:8787/index.html"},
      {"app/page.html?x=1#top", "http://localhost:8787/app/page.html?x=1#top"},
      {"../up.html", "http://localhost:8787/up.html"},
      {"/abs", "http://localhost:8787/abs"},
      {"", "http://localhost:8787/"},
      {"https://example.test/x", "https://example.test/x"},
  };
  for (const auto& c : cases) {
    WindowSettings w = s.windows.front();
    w.start_page = c.start_page;
    auto url = resolve_start_address(w, s);
    ASSERT_TRUE(url.ok()) << c.start_page;
    EXPECT_EQ(url->to_string(), c.expected) << "start page \"" << c.start_page << "\"";
  }
}

TEST(Url, ResolvesReferencesByTheStandardRules) {
  auto base = parse_absolute_url("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  // The normal and abnormal examples of the URI standard.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},             {"//g", "http://g/"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},        {"", "http://a/b/c/d;p?q"},     {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},          {"..", "http://a/b/"},          {"../g", "http://a/b/g"},
      {"../..", "http://a/"},           {"../../g", "http://a/g"},      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},           {"/../g", "http://a/g"},        {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},      {"./../g", "http://a/b/g"},     {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},     {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"mailto:x@y", "mailto:x@y"},
  };
  for (auto [reference, expected] : cases) {
    auto url = resolve_reference(*base, reference);
    ASSERT_TRUE(url.ok()) << reference;
    EXPECT_EQ(url->to_string(), expected) << "reference \"" << reference << "\"";
  }
}

TEST(Url, ParsesOrRejectsAbsoluteAddresses) {
  auto url = parse_absolute_url("HTTP://LocalHost:8787");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 8787);
  EXPECT_EQ(url->path, "/");
  EXPECT_EQ(url->port_or_default(), 8787);
  EXPECT_EQ(parse_absolute_url("https://x/")->port_or_default(), 443);
  for (const char* bad : {"", "localhost", "/path", "http://", "http://x:99999/", "http://x:8a/", "http://[::1/"}) {
    EXPECT_FALSE(parse_absolute_url(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quillmar::settings
