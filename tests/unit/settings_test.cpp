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
  EXPECT_EQ(s.identifier, "com.qe.quillmar");
  EXPECT_EQ(s.package.name, "Quillmar");
  EXPECT_EQ(s.package.version, (SemVer{2, 0, 0, "", ""}));
  EXPECT_EQ(s.dist_url.to_string(), "http://localhost:8787/");
  EXPECT_TRUE(s.facility_settings.empty());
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
  EXPECT_FALSE(w.x || w.y);
  EXPECT_FALSE(w.center_on_screen || w.maximized_at_start || w.full_screen_at_start || w.always_on_top ||
               w.left_out_of_taskbar);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible_at_start && w.focused_at_start && w.can_take_focus && w.title_bar_and_frame);
  EXPECT_TRUE(w.shell_handles_file_drops);
  EXPECT_FALSE(w.zoom_shortcuts || w.scripts_disabled);
  EXPECT_FALSE(w.developer_tools.has_value());
  EXPECT_FALSE(w.user_agent || w.extra_runtime_arguments || w.webview_data_folder || w.proxy_address);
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
      {{"http://:8787/", "2.0.0"}, "invalid distribution address"},
      {{"not an address", "2.0.0"}, "invalid distribution address"},
      {{"http://localhost:8787/", "2.0"}, "invalid package version"},
      {{"http://localhost:8787/", "2.01.0"}, "invalid package version"},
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
